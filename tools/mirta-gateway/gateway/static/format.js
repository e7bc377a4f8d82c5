// How counts, distances and charging stations read on the page.

export function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export function distanceText(metres) {
  return metres < 1000 ? `${Math.round(metres)} m` : `${Number((metres / 1000).toPrecision(3))} km`;
}

export function powerText(powerKw) {
  return powerKw === null ? 'Power not known' : `${Number(powerKw.toPrecision(4))} kW`;
}

// The popup of a station marker: its label and power.
export function stationPopup(props) {
  const box = document.createElement('div');
  const label = document.createElement('strong');
  label.textContent = props.label || '(no name)';
  const power = document.createElement('div');
  power.textContent = powerText(props.power_kw);
  box.append(label, power);
  return box;
}
