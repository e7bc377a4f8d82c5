// The charging stations of the visible box: the stations themselves with "N of M in view",
// or, below a zoom where the view holds more than one answer carries, counts per map cell.
// Both follow the station filters.

import { stationFilterQuery, stationFilterSummary } from './charger-filters.js';
import { plural, stationPopup } from './format.js';
import { fetchJson } from './gateway.js';
import { clearNotice, showNotice } from './notice.js';
import { forwardContextMenu } from './station-list.js';

const kChargerDebounceMs = 350;
// Below this zoom a view holding more stations than one answer carries shows clusters with
// counts instead of the first stations of the box, which bunch in a corner.
const kClusterBelowZoom = 14;

// The service compares plain numbers and does not wrap at ±180°: the visible box in
// -180..180 and -90..90 (a view across the antimeridian is cut at it), as W,S,E,N texts.
export function visibleBox(map) {
  const bounds = map.getBounds();
  let west = bounds.getWest();
  let east = bounds.getEast();
  if (east - west >= 360) {
    west = -180;
    east = 180;
  } else {
    const shift = Math.floor((west + 180) / 360) * 360;
    west = Math.max(-180, west - shift);
    east = Math.min(180, east - shift);
  }
  const south = Math.max(-90, bounds.getSouth());
  const north = Math.min(90, bounds.getNorth());
  return [west, south, east, north].map((v) => v.toFixed(5));
}

// svg: the renderer of the station markers (the map's default is a canvas). Returns
// schedule(), which loads the stations of the current view after a short rest.
export function addChargersInView(map, svg) {
  const $ = (id) => document.getElementById(id);
  const layer = L.layerGroup().addTo(map);
  const status = $('charger-status');
  let seq = 0;
  let timer = null;

  function drawStations(features) {
    for (const feature of features) {
      if (!feature.geometry) continue;
      const [lon, lat] = feature.geometry.coordinates;
      const marker = L.circleMarker([lat, lon], { renderer: svg, className: 'charger-marker', radius: 6,
                                                  color: '#0d5c25', weight: 1.5, fillColor: '#2fb45a',
                                                  fillOpacity: 0.9, bubblingMouseEvents: false });
      forwardContextMenu(map, marker).bindPopup(stationPopup(feature.properties)).addTo(layer);
    }
  }

  // A count in a disc sized by its digits; a click zooms in on the cell's stations.
  function drawClusters(features) {
    for (const feature of features) {
      if (!feature.geometry) continue;
      const [lon, lat] = feature.geometry.coordinates;
      const count = feature.properties.count;
      const size = 22 + 6 * Math.min(4, String(count).length - 1);
      const icon = L.divIcon({ className: 'cluster-marker', iconSize: [size, size],
                               html: `<span>${count}</span>` });
      const marker = L.marker([lat, lon], { icon, bubblingMouseEvents: false, keyboard: false });
      forwardContextMenu(map, marker)
        .on('click', () => map.setView([lat, lon], Math.min(map.getZoom() + 2, map.getMaxZoom())))
        .addTo(layer);
    }
  }

  // What the numbers count, when filters narrow it.
  function filterNote() {
    const summary = stationFilterSummary();
    if (!summary) return [];
    const note = document.createElement('span');
    note.className = 'filter-note';
    note.textContent = ` Only ${summary}.`;
    return [note];
  }

  async function load() {
    const mine = ++seq;
    if (!$('show-chargers').checked) {
      layer.clearLayers();
      status.textContent = '';
      return;
    }
    status.textContent = 'Loading charging stations…';
    const box = visibleBox(map).join(',');
    const zoom = map.getZoom();
    const filters = stationFilterQuery();
    const and = filters ? `&${filters}` : '';
    try {
      const collection = await fetchJson(`/v1/chargers?bbox=${box}${and}`);
      let clusters = null;
      if (zoom < kClusterBelowZoom && collection.total > collection.features.length) {
        clusters = await fetchJson(`/v1/chargers/clusters?bbox=${box}&zoom=${zoom}${and}`);
      }
      if (mine !== seq) return;
      clearNotice('chargers');
      layer.clearLayers();
      status.dataset.bbox = box;
      status.dataset.filters = filters;
      const total = collection.total;
      const stations = `charging station${total === 1 ? '' : 's'}`;
      if (clusters) {
        drawClusters(clusters.features);
        status.dataset.mode = 'clusters';
        status.replaceChildren(`${total} ${stations} in view, in ${plural(clusters.features.length, 'group')}: ` +
                               'zoom in or click a group to see them.', ...filterNote());
        return;
      }
      drawStations(collection.features);
      status.dataset.mode = 'stations';
      const n = collection.features.length;
      status.replaceChildren(`${n} of ${total} ${stations} in view.`, ...filterNote());
      if (n < total) {
        const note = document.createElement('span');
        note.className = 'limit-note';
        note.textContent = ` The answer hit the limit of ${collection.limit}: zoom in to see all.`;
        status.append(note);
      }
    } catch (e) {
      if (mine !== seq) return;
      layer.clearLayers();  // they belong to another view or other filters
      delete status.dataset.bbox;
      status.textContent = '';
      showNotice('chargers', `Charging stations could not be loaded: ${e.message}`);
    }
  }

  function schedule() {
    seq++;  // an answer still on its way is for a view or filters that are gone
    clearTimeout(timer);
    timer = setTimeout(load, kChargerDebounceMs);
  }

  map.on('moveend', schedule);
  $('show-chargers').addEventListener('change', schedule);
  return schedule;
}
