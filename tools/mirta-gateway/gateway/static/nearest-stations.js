// A right-click on the map lists the charging stations nearest that point (with the station
// filters), nearest first, each with its distance, and marks them and the point on the map.

import { stationFilterQuery, stationFilterSummary } from './charger-filters.js';
import { distanceText, plural } from './format.js';
import { fetchJson } from './gateway.js';
import { clearNotice, showNotice } from './notice.js';
import { StationList } from './station-list.js';

const kNearestStations = 10;

// Returns refresh(), which asks again for the point last right-clicked (after a filter change).
export function addNearestStations(map) {
  const $ = (id) => document.getElementById(id);
  const section = $('nearest-section');
  const status = $('nearest-status');
  const list = $('nearest-list');
  const stations = new StationList(map, list, 'nearest-marker');
  const pointLayer = L.layerGroup().addTo(map);
  let at = null;  // the point right-clicked, as the map has it
  let seq = 0;

  function dropList() {
    stations.clear();
    for (const name of ['lat', 'lon', 'filters']) delete list.dataset[name];
  }

  function clear() {
    seq++;
    at = null;
    dropList();
    pointLayer.clearLayers();
    section.hidden = true;
    clearNotice('nearest');
  }

  async function load() {
    const mine = ++seq;
    const where = at.wrap();
    const lat = where.lat.toFixed(6);
    const lon = where.lng.toFixed(6);
    const filters = stationFilterQuery();
    section.hidden = false;
    status.textContent = 'Looking for the nearest charging stations…';
    try {
      const collection = await fetchJson(`/v1/chargers/nearest?lat=${lat}&lon=${lon}&limit=${kNearestStations}` +
                                         (filters ? `&${filters}` : ''));
      if (mine !== seq) return;
      clearNotice('nearest');
      stations.show(collection.features, (props) => distanceText(props.distance_m), at.lng);
      Object.assign(list.dataset, { lat, lon, filters });
      const n = collection.features.length;
      const summary = stationFilterSummary();
      const which = summary ? ` (${summary})` : '';
      status.textContent = n === 0 ? `No charging station${which} found.`
                                   : `The ${plural(n, 'charging station')}${which} nearest the marked point:`;
    } catch (e) {
      if (mine !== seq) return;
      dropList();  // it answers another point or other filters
      status.textContent = '';
      showNotice('nearest', `The nearest charging stations could not be loaded: ${e.message}`);
    }
  }

  map.on('contextmenu', (event) => {
    at = event.latlng;
    pointLayer.clearLayers();
    L.circleMarker(at, { radius: 5, color: '#b3261e', weight: 2, fillColor: '#fff', fillOpacity: 1,
                         interactive: false }).addTo(pointLayer);
    load();
  });
  $('nearest-clear').addEventListener('click', clear);
  return () => {
    if (at) load();
  };
}
