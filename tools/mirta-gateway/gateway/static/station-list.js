// A ranked answer of charging stations (nearest a point, along a route) as a numbered list in
// the panel beside numbered markers on the map; a click on an entry shows its station.

import { powerText, stationPopup } from './format.js';

// A right-click on a station marker asks for the stations nearest it, as anywhere on the map
// (a marker keeps its mouse events from the map).
export function forwardContextMenu(map, marker) {
  return marker.on('contextmenu', (event) => map.fire('contextmenu', event));
}

// The longitude of the world copy nearest ref, so markers sit beside what the person drew
// even where the map shows a copy of the world beyond ±180°.
function nearLongitude(lon, ref) {
  return lon + 360 * Math.round((ref - lon) / 360);
}

export class StationList {
  // list: the <ol> to fill; markerClass: the class of the markers' icons.
  constructor(map, list, markerClass) {
    this.map = map;
    this.list = list;
    this.markerClass = markerClass;
    this.layer = L.layerGroup().addTo(map);
  }

  clear() {
    this.layer.clearLayers();
    this.list.replaceChildren();
  }

  // features: station features in rank order; distances(props) says how far each one is;
  // refLongitude: where on the map the answer belongs.
  show(features, distances, refLongitude) {
    this.clear();
    features.forEach((feature, index) => {
      const props = feature.properties;
      const item = document.createElement('li');
      item.dataset.id = props.id;
      const rank = document.createElement('span');
      rank.className = 'rank';
      rank.textContent = String(index + 1);
      const text = document.createElement('span');
      text.className = 'text';
      text.textContent = `${props.label || '(no name)'}, ${powerText(props.power_kw)}`;
      const distance = document.createElement('span');
      distance.className = 'distance';
      distance.textContent = distances(props);
      item.append(rank, text, distance);
      this.list.append(item);
      if (!feature.geometry) return;
      const [lon, lat] = feature.geometry.coordinates;
      const latlng = L.latLng(lat, nearLongitude(lon, refLongitude));
      const icon = L.divIcon({ className: this.markerClass, html: `<span>${index + 1}</span>`,
                               iconSize: [22, 22], iconAnchor: [11, 11] });
      const marker = L.marker(latlng, { icon, title: props.label, zIndexOffset: 500 - index,
                                        bubblingMouseEvents: false, keyboard: false });
      forwardContextMenu(this.map, marker).bindPopup(stationPopup(props)).addTo(this.layer);
      const showStation = () => {
        this.map.panTo(latlng);
        marker.openPopup();
      };
      item.tabIndex = 0;
      item.addEventListener('click', showStation);
      item.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          showStation();
        }
      });
    });
  }
}
