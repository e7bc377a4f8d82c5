// Route mode: clicks on the map add points to a route drawn as a line; a double click or
// Finish ends it, and the charging stations along it (with the station filters) are listed
// by distance along the route, each with how far along and how far off it lies.

import { stationFilterQuery, stationFilterSummary } from './charger-filters.js';
import { distanceText } from './format.js';
import { postJson } from './gateway.js';
import { clearNotice, showNotice } from './notice.js';
import { StationList } from './station-list.js';

const kCorridorM = 5000;
const kRouteStations = 100;
// A second click this close to the last point is the first half of a double click.
const kSamePointPx = 4;

// svg: the renderer of the line (the map's default is a canvas). Returns { drawing(),
// refresh() }: whether clicks belong to the route now, and ask again after a filter change.
export function addRoute(map, svg) {
  const $ = (id) => document.getElementById(id);
  const drawButton = $('route-draw');
  const finishButton = $('route-finish');
  const clearButton = $('route-clear');
  const status = $('route-status');
  const list = $('route-list');
  const stations = new StationList(map, list, 'route-marker');
  const line = L.polyline([], { renderer: svg, className: 'route-line', color: '#6a2fb3', weight: 4,
                                opacity: 0.85, interactive: false }).addTo(map);
  const vertices = L.layerGroup().addTo(map);
  let points = [];
  let state = 'off';  // 'drawing', then 'done' once finished
  let seq = 0;

  function showState(next) {
    state = next;
    map.getContainer().classList.toggle('route-drawing', state === 'drawing');
    drawButton.disabled = state === 'drawing';
    finishButton.disabled = state !== 'drawing' || points.length < 2;
    clearButton.disabled = state === 'off';
  }

  function dropList() {
    stations.clear();
    for (const name of ['route', 'filters']) delete list.dataset[name];
    status.textContent = '';
  }

  function clear() {
    seq++;
    points = [];
    line.setLatLngs([]);
    vertices.clearLayers();
    dropList();
    clearNotice('route');
    if (state === 'drawing') map.doubleClickZoom.enable();
    showState('off');
  }

  function start() {
    clear();
    map.doubleClickZoom.disable();  // a double click ends the route instead
    showState('drawing');
    status.textContent = 'Click the map to add points to the route; double-click or Finish to end it.';
  }

  function addPoint(latlng) {
    const last = points[points.length - 1];
    if (last && map.latLngToContainerPoint(last).distanceTo(map.latLngToContainerPoint(latlng)) < kSamePointPx) {
      return;
    }
    points.push(latlng);
    line.setLatLngs(points);
    L.circleMarker(latlng, { renderer: svg, className: 'route-point', radius: 4, color: '#6a2fb3', weight: 2,
                             fillColor: '#fff', fillOpacity: 1, interactive: false }).addTo(vertices);
    showState('drawing');
  }

  function finish() {
    if (points.length < 2) {
      status.textContent = 'A route needs at least two points: click the map once more.';
      return;
    }
    showState('done');
    setTimeout(() => map.doubleClickZoom.enable(), 0);  // after the double click that may have ended it
    load();
  }

  function statusText(n) {
    const summary = stationFilterSummary();
    const stations = `charging station${n === 1 ? '' : 's'}${summary ? ` (${summary})` : ''}`;
    const within = `within ${distanceText(kCorridorM)} of the route`;
    if (n === 0) return `No ${stations} ${within}.`;
    if (n < kRouteStations) return `${n} ${stations} ${within}, by distance along it:`;
    return `The first ${n} ${stations} ${within} by distance along it (a shorter route or narrower filters ` +
           'show the rest):';
  }

  async function load() {
    const mine = ++seq;
    // The service measures on the sphere: points in -180..180 keep a line across the
    // antimeridian the short way round.
    const coordinates = points.map((p) => p.wrap())
      .map((p) => [Number(p.lng.toFixed(6)), Number(p.lat.toFixed(6))]);
    const filters = stationFilterQuery();
    status.textContent = 'Looking for charging stations along the route…';
    try {
      const collection = await postJson(`/v1/chargers/route?corridor_m=${kCorridorM}&limit=${kRouteStations}` +
                                        (filters ? `&${filters}` : ''), { type: 'LineString', coordinates });
      if (mine !== seq) return;
      clearNotice('route');
      const middle = line.getBounds().getCenter().lng;
      stations.show(collection.features, (props) => `${distanceText(props.along_m)} along, ` +
                                                    `${distanceText(props.distance_m)} off`, middle);
      Object.assign(list.dataset, { route: JSON.stringify(coordinates), filters });
      status.textContent = statusText(collection.features.length);
    } catch (e) {
      if (mine !== seq) return;
      dropList();  // it answers other filters
      showNotice('route', `The charging stations along the route could not be loaded: ${e.message}`);
    }
  }

  map.on('click', (event) => {
    if (state === 'drawing') addPoint(event.latlng);
  });
  map.on('dblclick', (event) => {
    if (state !== 'drawing') return;
    addPoint(event.latlng);
    finish();
  });
  drawButton.addEventListener('click', start);
  finishButton.addEventListener('click', finish);
  clearButton.addEventListener('click', clear);
  showState('off');
  return {
    drawing: () => state === 'drawing',
    refresh: () => {
      if (state === 'done') load();
    },
  };
}
