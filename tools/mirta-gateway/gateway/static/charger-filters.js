// The charging station filter controls (minimum power, fast DC only, plug types) as the
// gateway's station filter parameters. Stations in view, the nearest ones and those along a
// route all ask with the same filters, so the page never mixes answers to different ones.

const $ = (id) => document.getElementById(id);
const kFilterRestMs = 300;

function plugTypes() {
  return $('charger-plug').value.split(',').map((p) => p.trim()).filter((p) => p);
}

// The filters as a query string ('' for none, so an unfiltered request is the plain one).
export function stationFilterQuery() {
  const params = new URLSearchParams();
  const minPower = $('charger-min-power').value;
  if (minPower) params.set('min_power', minPower);
  if ($('charger-fast-dc').checked) params.set('fast_dc', '1');
  const plugs = plugTypes();
  if (plugs.length > 0) params.set('plug', plugs.join(','));
  return params.toString();
}

// The filters in words, such as "fast DC, 50 kW or more, plug CCS or Type2"; '' for none.
export function stationFilterSummary() {
  const parts = [];
  if ($('charger-fast-dc').checked) parts.push('fast DC');
  const minPower = $('charger-min-power').value;
  if (minPower) parts.push(`${minPower} kW or more`);
  const plugs = plugTypes();
  if (plugs.length > 0) parts.push(`plug ${plugs.join(' or ')}`);
  return parts.join(', ');
}

// Calls onChange once the filters rest after a change (several controls may be set in a row,
// and a plug type is typed), and only when the parameters they make differ from before.
export function onStationFiltersChange(onChange) {
  let last = stationFilterQuery();
  let timer = null;
  const changed = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const now = stationFilterQuery();
      if (now === last) return;
      last = now;
      onChange();
    }, kFilterRestMs);
  };
  $('charger-min-power').addEventListener('change', changed);
  $('charger-fast-dc').addEventListener('change', changed);
  $('charger-plug').addEventListener('input', changed);
}
