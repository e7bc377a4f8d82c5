// Map explorer for mirta-gateway: search results as numbered markers beside a list, places
// near a click, and charging stations: those in view, the nearest to a right-click and those
// along a drawn route, with filters. Everything comes from this gateway; there is no tile
// server unless one is configured, so the base is a graticule and the index's places.
// This module makes the map and the search; the charging station parts have their own.

import { onStationFiltersChange } from './charger-filters.js';
import { addChargersInView, visibleBox as boxOf } from './chargers.js';
import { distanceText, plural } from './format.js';
import { fetchJson } from './gateway.js';
import { addNearestStations } from './nearest-stations.js';
import { clearNotice, showNotice } from './notice.js';
import { addRoute } from './route.js';

(function () {
  const kSuggestDebounceMs = 200;
  const kMinQueryChars = 2;  // the service refuses shorter text
  const kMinNearRadiusM = 1000;
  const kResultZoom = 10;

  const $ = (id) => document.getElementById(id);

  if (typeof L === 'undefined') {
    showNotice('map', 'The map library (Leaflet) could not be loaded from the gateway. Install the Debian ' +
                      'package libjs-leaflet on the machine that runs mirta-gateway, restart it and reload.');
    return;
  }

  // --- the map and its offline base -------------------------------------------------------

  const map = L.map('map', { worldCopyJump: true, minZoom: 2, preferCanvas: true }).setView([30, 10], 2);
  const svg = L.svg();
  const visibleBox = () => boxOf(map);

  // Lines every `step` degrees over the visible part of the world, finer as one zooms in.
  const graticule = L.layerGroup().addTo(map);

  function graticuleStep(zoom) {
    if (zoom < 4) return 15;
    if (zoom < 6) return 5;
    if (zoom < 9) return 1;
    return 0.25;
  }

  function drawGraticule() {
    const step = graticuleStep(map.getZoom());
    const view = map.getBounds().pad(0.5);
    const style = { color: '#9fb3c4', weight: 1, opacity: 0.6, interactive: false };
    const strong = { ...style, color: '#7c93a8', opacity: 0.9 };
    const south = Math.max(-90, Math.floor(view.getSouth() / step) * step);
    const north = Math.min(90, Math.ceil(view.getNorth() / step) * step);
    const west = Math.floor(view.getWest() / step) * step;
    const east = Math.ceil(view.getEast() / step) * step;
    graticule.clearLayers();
    for (let lon = west; lon <= east; lon += step) {
      graticule.addLayer(L.polyline([[south, lon], [north, lon]], lon % 360 === 0 ? strong : style));
    }
    for (let lat = south; lat <= north; lat += step) {
      graticule.addLayer(L.polyline([[lat, west], [lat, east]], lat === 0 ? strong : style));
    }
  }

  async function addBase() {
    drawGraticule();
    map.on('moveend', drawGraticule);
    try {
      const config = await fetchJson('/explorer/config.json');
      if (config.tile_url) {
        L.tileLayer(config.tile_url, { attribution: config.tile_attribution || '' }).addTo(map);
      }
      const places = await fetchJson('/v1/places');
      const dots = L.layerGroup();
      for (const [lon, lat] of places.geometry.coordinates) {
        dots.addLayer(L.circleMarker([lat, lon], { radius: 1.5, stroke: false, fillColor: '#3d5266',
                                                   fillOpacity: 0.35, interactive: false }));
      }
      dots.addTo(map);
    } catch (e) {
      showNotice('base', `The map's base layer could not be loaded: ${e.message}`);
    }
  }

  // --- search and suggestions -------------------------------------------------------------
  //
  // One list for both: while the person types, suggestions (/v1/autocomplete, the last word
  // may be unfinished) fill the list and the markers without moving the map; Enter or the
  // button runs the full search, which also fits the map to its hits. A click on an entry
  // goes to that place. Only the newest request may fill the list: older answers still on
  // their way are aborted, and dropped if they arrive anyway.

  const results = $('results');
  const searchStatus = $('search-status');
  const hitLayer = L.layerGroup().addTo(map);
  let hits = [];  // { item, marker, latlng } in rank order
  let listSeq = 0;
  let inFlight = null;  // AbortController of the newest request
  let suggestTimer = null;
  let suggestionsOff = false;  // the index cannot suggest: say so once, then stop asking

  function nearParameter() {
    const centre = map.getCenter().wrap();
    const radius = Math.max(kMinNearRadiusM, centre.distanceTo(map.getBounds().getNorthEast()));
    return `${centre.lat.toFixed(5)},${centre.lng.toFixed(5)},${Math.round(radius)}`;
  }

  function clearHits() {
    hitLayer.clearLayers();
    results.replaceChildren();
    delete results.dataset.kind;
    delete results.dataset.query;
    hits = [];
  }

  function select(index, zoomIn) {
    hits.forEach((hit, i) => {
      hit.item.classList.toggle('selected', i === index);
      if (hit.marker) hit.marker.getElement()?.classList.toggle('selected', i === index);
    });
    const hit = hits[index];
    hit.item.scrollIntoView({ block: 'nearest' });
    if (hit.latlng) {
      if (zoomIn) map.setView(hit.latlng, Math.max(map.getZoom(), kResultZoom));
      else map.panTo(hit.latlng);
    }
  }

  function listItem(props) {
    const item = document.createElement('li');
    const rank = document.createElement('span');
    rank.className = 'rank';
    rank.textContent = String(props.rank);
    const text = document.createElement('span');
    text.className = 'text';
    text.textContent = props.text;
    const score = document.createElement('span');
    score.className = 'score';
    score.textContent = props.score === null ? '' : props.score.toFixed(3);
    item.append(rank, text, score);
    return item;
  }

  // kind: 'search' (fits the map to the hits) or 'suggest' (leaves the map where it is).
  function showHits(collection, query, kind) {
    clearHits();
    results.dataset.kind = kind;
    results.dataset.query = query;
    collection.features.forEach((feature, index) => {
      const props = feature.properties;
      const item = listItem(props);
      item.tabIndex = 0;
      item.addEventListener('click', () => select(index, true));
      item.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          select(index, true);
        } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          const next = index + (event.key === 'ArrowDown' ? 1 : -1);
          if (next < 0) $('q').focus();
          else hits[next]?.item.focus();
        }
      });
      results.append(item);
      let marker = null;
      let latlng = null;
      if (feature.geometry) {
        const [lon, lat] = feature.geometry.coordinates;
        latlng = L.latLng(lat, lon);
        const icon = L.divIcon({ className: 'hit-marker', html: `<span>${props.rank}</span>`,
                                 iconSize: [24, 24], iconAnchor: [12, 12] });
        marker = L.marker(latlng, { icon, title: props.text, zIndexOffset: 1000 - index });
        marker.on('click', () => select(index, false));
        hitLayer.addLayer(marker);
      }
      hits.push({ item, marker, latlng });
    });
    const n = hits.length;
    if (kind === 'suggest') {
      searchStatus.textContent = n === 0 ? `No suggestions for "${query}".`
                                         : `${plural(n, 'suggestion')}; Enter searches.`;
      return;
    }
    searchStatus.textContent = n === 0 ? `No places match "${query}".` : `${plural(n, 'place')}, best first.`;
    const placed = hits.filter((h) => h.latlng).map((h) => h.latlng);
    if (placed.length > 0) map.fitBounds(L.latLngBounds(placed), { padding: [40, 40], maxZoom: kResultZoom });
  }

  // Makes the next request the only one whose answer counts; returns its number and signal.
  function newListRequest() {
    clearTimeout(suggestTimer);
    if (inFlight) inFlight.abort();
    inFlight = new AbortController();
    return { seq: ++listSeq, signal: inFlight.signal };
  }

  function locationParams(query, fuzzy) {
    const params = new URLSearchParams({ q: query });
    if ($('near-centre').checked) params.set('near', nearParameter());
    addFilterParams(params, true);
    if (fuzzy) params.set('fuzzy', '1');
    return params;
  }

  // Fills the list with the answer of path for query, unless something newer was asked
  // meanwhile; a failure goes to onError under the same condition.
  async function fillList(kind, path, query, onError, fuzzy = false) {
    const { seq, signal } = newListRequest();
    try {
      const collection = await fetchJson(`${path}?${locationParams(query, fuzzy)}`, signal);
      if (seq !== listSeq) return;
      clearNotice('search');
      clearNotice('suggest');
      showHits(collection, query, kind);
      showCorrection(collection.corrected_query || '', query);
    } catch (e) {
      if (seq === listSeq) onError(e);
    }
  }

  // exact: the text as typed, without mending a misspelled word.
  function runSearch(exact = false) {
    const query = $('q').value;
    clearHits();
    showCorrection('', query);
    searchStatus.textContent = 'Searching…';
    fillList('search', '/v1/search', query, (e) => {
      clearHits();
      searchStatus.textContent = '';
      showNotice('search', e.message);
    }, !exact);
  }

  function runSuggest(query) {
    fillList('suggest', '/v1/autocomplete', query, (e) => {
      if (e.code === 'FAILED_PRECONDITION') {
        suggestionsOff = true;
        // The service quotes program names in backticks; the page shows plain words.
        const reason = e.message.replaceAll('`', '');
        showNotice('suggestions-off', `Suggestions while you type are not available: ${reason}. ` +
                                      'Press Enter to search.');
        return;
      }
      showNotice('suggest', `Suggestions could not be loaded: ${e.message}`);
    });
  }

  // Typing: suggest once the text rests, and only for text the service would take
  // (2 characters or more); shorter text drops the suggestions shown.
  $('q').addEventListener('input', () => {
    if (suggestionsOff) return;
    const query = $('q').value;
    if ([...query.trim()].length < kMinQueryChars) {  // characters, not UTF-16 units
      newListRequest();
      if (results.dataset.kind === 'suggest') {
        clearHits();
        searchStatus.textContent = '';
      }
      clearNotice('suggest');
      return;
    }
    clearTimeout(suggestTimer);
    suggestTimer = setTimeout(() => runSuggest(query), kSuggestDebounceMs);
  });

  // Down from the box walks into the list (up from its first entry comes back).
  $('q').addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown' && hits.length > 0) {
      event.preventDefault();
      hits[0].item.focus();
    }
  });

  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    runSearch();
  });

  // --- filters, corrected queries and the places near a click --------------------------------

  const corrected = $('corrected');

  // The filter row as parameters: kind (attr1), country, and with `inView` the visible box.
  function addFilterParams(params, inView) {
    const kind = $('filter-kind').value;
    if (kind) params.set('attr1', kind);
    const country = $('filter-country').value.trim();
    if (country) params.set('country', country);
    if (inView && $('filter-in-view').checked) params.set('bbox', visibleBox().join(','));
  }

  // "Showing results for ..." when the service mended the query, with the text as typed one
  // click away.
  function showCorrection(correctedQuery, typed) {
    corrected.replaceChildren();
    corrected.hidden = !correctedQuery;
    if (!correctedQuery) return;
    const shown = document.createElement('strong');
    shown.textContent = correctedQuery;
    const asTyped = document.createElement('a');
    asTyped.href = '#';
    asTyped.id = 'search-as-typed';
    asTyped.textContent = typed;
    asTyped.addEventListener('click', (event) => {
      event.preventDefault();
      runSearch(true);
    });
    corrected.append('Showing results for ', shown, '. Search instead for ', asTyped, '.');
  }

  // A changed filter searches again, when a search is what the list shows.
  for (const id of ['filter-kind', 'filter-country', 'filter-in-view']) {
    $(id).addEventListener('change', () => {
      if (results.dataset.kind === 'search') runSearch();
    });
  }

  const kReverseLimit = 5;
  const kMinReverseRadiusM = 1000;
  const kMaxReverseRadiusM = 20000000;

  // The radius of a click: a quarter of the view's half-diagonal, so what is near on the
  // screen is near in the answer.
  function clickRadius() {
    const half = map.getCenter().distanceTo(map.getBounds().getNorthEast());
    return Math.round(Math.min(kMaxReverseRadiusM, Math.max(kMinReverseRadiusM, half / 4)));
  }

  async function showNearest(latlng) {
    const at = latlng.wrap();
    const radius = clickRadius();
    const params = new URLSearchParams({ lat: at.lat.toFixed(6), lon: at.lng.toFixed(6), radius,
                                         limit: kReverseLimit });
    addFilterParams(params, false);
    const content = document.createElement('div');
    content.className = 'nearest';
    content.textContent = 'Looking for places near here…';
    L.popup({ maxWidth: 300 }).setLatLng(latlng).setContent(content).openOn(map);
    try {
      const collection = await fetchJson(`/v1/reverse?${params}`);
      content.replaceChildren();
      if (collection.features.length === 0) {
        content.textContent = `No places within ${distanceText(radius)}.`;
        return;
      }
      const title = document.createElement('strong');
      title.textContent = 'Nearest places';
      const list = document.createElement('ol');
      list.className = 'nearest-places';
      for (const feature of collection.features) {
        const item = document.createElement('li');
        const distance = document.createElement('span');
        distance.className = 'distance';
        distance.textContent = ` ${distanceText(feature.properties.distance_m)}`;
        item.append(feature.properties.text, distance);
        list.append(item);
      }
      content.append(title, list);
    } catch (e) {
      content.textContent = `Places near here could not be loaded: ${e.message}`;
    }
  }

  const route = addRoute(map, svg);
  map.on('click', (event) => {
    if (!route.drawing()) showNearest(event.latlng);
  });

  const scheduleChargers = addChargersInView(map, svg);
  const refreshNearestStations = addNearestStations(map);
  onStationFiltersChange(() => {
    scheduleChargers();
    refreshNearestStations();
    route.refresh();
  });

  addBase();
  scheduleChargers();
  window.explorer = { map, visibleBox };  // for the console and the browser test
})();
