"""The map page's charging station tools in headless Chromium against the sample service: the
filter controls narrow the stations in view, their clusters and the counts; a right-click
lists and marks the stations nearest that point; clicked points make a route whose stations
are listed and marked. What the page shows is checked against the gateway's own answers to
the same requests. Leaves gateway-explorer-route.png in the build directory."""
import json
import urllib.parse
import urllib.request

from conftest import BUILD_DIR
from test_explorer_browser import (browser, charger_markers, clusters_shown, explorer,  # noqa: F401
                                   move_and_wait_for_chargers, open_page, sample, stated_total, wait_for)

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

ROUTE_SCREENSHOT = BUILD_DIR / "gateway-explorer-route.png"
# What the page asks for besides the filters.
NEAREST_LIMIT = 10
ROUTE_QUERY = {"corridor_m": 5000, "limit": 100}


def set_filters(driver, min_power="", fast_dc=False, plug=""):
    """Sets the filter controls and waits for the stations in view to follow them (the panel
    settles too); returns the status element."""
    Select(driver.find_element(By.ID, "charger-min-power")).select_by_value(min_power)
    checkbox = driver.find_element(By.ID, "charger-fast-dc")
    if checkbox.is_selected() != fast_dc:
        checkbox.click()
    box = driver.find_element(By.ID, "charger-plug")
    if box.get_attribute("value") != plug:
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE, plug)
    query = filter_query(min_power, fast_dc, plug)
    return wait_for(driver, lambda d: in_view_answer(d, query), f"the stations in view with '{query}'")


def filter_query(min_power="", fast_dc=False, plug=""):
    """The gateway parameters of those filter settings, in the page's order."""
    params = {"min_power": min_power, "fast_dc": "1" if fast_dc else "", "plug": plug}
    return urllib.parse.urlencode({k: v for k, v in params.items() if v})


def view_box(driver):
    return driver.execute_script("return window.explorer.visibleBox().join(',')")


def in_view_answer(driver, filters):
    """The status element once it shows the current view with these filters; else None."""
    status = driver.find_element(By.ID, "charger-status")
    if (status.get_attribute("data-filters"), status.get_attribute("data-bbox")) != (filters, view_box(driver)):
        return None
    return status


def metres(text):
    """A distance as the page writes it ("850 m", "12.3 km") in metres."""
    value, unit = text.split(" ")
    return float(value) * {"m": 1, "km": 1000}[unit]


def shown_as(text, actual_m):
    """Whether text is actual_m as the page rounds it: whole metres, or 3 significant digits of km."""
    return abs(metres(text) - actual_m) <= max(0.5, 0.005 * actual_m) + 1e-6


def listed_stations(driver, list_id):
    """(id, text, distance text) of each entry of a station list, in order."""
    return [(item.get_attribute("data-id"), item.find_element(By.CSS_SELECTOR, ".text").text,
             item.find_element(By.CSS_SELECTOR, ".distance").text)
            for item in driver.find_elements(By.CSS_SELECTOR, f"#{list_id} li")]


def power_text(power_kw):
    return "Power not known" if power_kw is None else f"{float(f'{power_kw:.4g}'):g} kW"


def marker_pixels(driver, css):
    """The centre of each marker matching css, in map container pixels, in the order drawn."""
    return driver.execute_script("""
      const map = document.getElementById('map').getBoundingClientRect();
      return [...document.querySelectorAll(arguments[0])].map((e) => {
        const r = e.getBoundingClientRect();
        return [r.left + r.width / 2 - map.left, r.top + r.height / 2 - map.top];
      });""", css)


def pixels_of(driver, positions):
    """Map container pixels of [lon, lat] positions, each in the copy of the world nearest the
    view's centre (where a person sees it)."""
    return driver.execute_script("""
      const map = window.explorer.map;
      const centre = map.getCenter().lng;
      return arguments[0].map(([lon, lat]) => {
        const p = map.latLngToContainerPoint([lat, lon + 360 * Math.round((centre - lon) / 360)]);
        return [p.x, p.y];
      });""", positions)


def in_sight(driver, positions):
    """Whether the map shows each of the [lon, lat] positions."""
    size = driver.find_element(By.ID, "map").size
    return all(0 <= x <= size["width"] and 0 <= y <= size["height"] for x, y in pixels_of(driver, positions))


def near(a, b, px):
    return len(a) == len(b) and all(abs(p[0] - q[0]) <= px and abs(p[1] - q[1]) <= px for p, q in zip(a, b))


def assert_list_and_markers(driver, list_id, marker_css, features, distance_texts):
    """The list shows features in order, each with its label, power and distances (as the
    page rounds them), and one numbered marker stands on each station."""
    shown = listed_stations(driver, list_id)
    assert [s[0] for s in shown] == [f["properties"]["id"] for f in features]
    for (_, text, distance), feature in zip(shown, features):
        props = feature["properties"]
        assert text == f"{props['label'] or '(no name)'}, {power_text(props['power_kw'])}"
        parts = distance.split(", ")
        wanted = distance_texts(props)
        assert len(parts) == len(wanted) and all(
            part.endswith(suffix) and shown_as(part[:len(part) - len(suffix)].strip(), m)
            for part, (m, suffix) in zip(parts, wanted)), (distance, props)
    markers = driver.find_elements(By.CSS_SELECTOR, marker_css)
    assert [m.get_attribute("textContent") for m in markers] == [str(i) for i in range(1, len(features) + 1)]
    assert near(marker_pixels(driver, marker_css),
                pixels_of(driver, [f["geometry"]["coordinates"] for f in features]), 1.5)


def test_the_filters_narrow_the_stations_their_groups_and_the_counts(explorer, browser):  # noqa: F811
    open_page(browser, explorer.url)
    wait_for(browser, lambda d: in_view_answer(d, "") and clusters_shown(d), "the world view without filters")
    unfiltered = stated_total(browser)
    box = view_box(browser)
    zoom = browser.execute_script("return window.explorer.map.getZoom()")
    # One setting per control, so a control whose value is lost shows, and all of them at
    # once; the last holds few enough stations to show them at world zoom.
    for settings in ({"min_power": "150"}, {"fast_dc": True}, {"plug": "CHAdeMO"},
                     {"min_power": "50", "fast_dc": True, "plug": "NACS"}):
        status = set_filters(browser, **settings)
        query = filter_query(**settings)
        _, _, stations = explorer.get(f"/v1/chargers?bbox={box}&{query}")
        assert stated_total(browser) == stations["total"] < unfiltered, query
        if status.get_attribute("data-mode") == "clusters":
            _, _, clusters = explorer.get(f"/v1/chargers/clusters?bbox={box}&zoom={zoom}&{query}")
            assert clusters_shown(browser) == [f["properties"]["count"] for f in clusters["features"]], query
        else:
            assert stations["total"] == len(stations["features"]) == len(charger_markers(browser)), query
            assert not browser.find_elements(By.CSS_SELECTOR, ".cluster-marker")
    assert status.get_attribute("data-mode") == "stations"
    assert status.text.endswith("Only fast DC, 50 kW or more, plug NACS."), status.text

    # Without filters the world is as before; in a city the filters pick among its stations.
    set_filters(browser)
    wait_for(browser, clusters_shown, "the world view without filters again")
    assert stated_total(browser) == unfiltered
    browser.execute_script("window.explorer.map.setView([52.52, 13.40], 11, {animate: false})")
    set_filters(browser, min_power="22", plug="type2")  # the service compares plugs case aside
    query = filter_query(min_power="22", plug="type2")
    box = view_box(browser)
    _, _, everything = explorer.get(f"/v1/chargers?bbox={box}")
    _, _, stations = explorer.get(f"/v1/chargers?bbox={box}&{query}")
    assert 0 < stations["total"] < everything["total"]
    assert (len(charger_markers(browser)), stated_total(browser)) == (len(stations["features"]), stations["total"])


def test_a_right_click_lists_and_marks_the_nearest_stations(explorer, browser):  # noqa: F811
    open_page(browser, explorer.url)
    move_and_wait_for_chargers(browser, 52.52, 13.40, 11)
    map_element = browser.find_element(By.ID, "map")
    ActionChains(browser).move_to_element_with_offset(map_element, 60, -40).context_click().perform()
    nearest = browser.find_element(By.ID, "nearest-list")
    wait_for(browser, lambda d: nearest.get_attribute("data-lat"), "the nearest stations")
    lat, lon = nearest.get_attribute("data-lat"), nearest.get_attribute("data-lon")
    # The point asked about is the one clicked (or the station under the pointer, whose
    # marker has a radius of 6 pixels).
    size = map_element.size
    clicked = [size["width"] / 2 + 60, size["height"] / 2 - 40]
    assert near(pixels_of(browser, [[float(lon), float(lat)]]), [clicked], 8)
    assert not browser.find_elements(By.CSS_SELECTOR, ".leaflet-popup")  # no places popup, no browser menu

    def check(query):
        _, _, want = explorer.get(f"/v1/chargers/nearest?lat={lat}&lon={lon}&limit={NEAREST_LIMIT}&{query}")
        assert len(want["features"]) == NEAREST_LIMIT
        assert_list_and_markers(browser, "nearest-list", ".nearest-marker", want["features"],
                                lambda props: [(props["distance_m"], "")])
        return want["features"]

    unfiltered = check("")
    # An entry shows its station, wherever the map is: it goes there and opens the popup.
    browser.execute_script("window.explorer.map.panBy([3000, 0], {animate: false})")
    assert not in_sight(browser, [unfiltered[-1]["geometry"]["coordinates"]])
    browser.find_elements(By.CSS_SELECTOR, "#nearest-list li")[-1].click()
    popup = wait_for(browser, lambda d: "".join(p.text for p in d.find_elements(By.CSS_SELECTOR,
                                                                              ".leaflet-popup-content")),
                     "the station's popup")
    assert popup.split("\n")[0] == (unfiltered[-1]["properties"]["label"] or "(no name)")
    wait_for(browser, lambda d: in_sight(d, [unfiltered[-1]["geometry"]["coordinates"]]), "the map on the station")
    # A filter changed afterwards asks again for the same point.
    set_filters(browser, fast_dc=True)
    wait_for(browser, lambda d: nearest.get_attribute("data-filters") == "fast_dc=1", "the nearest fast DC stations")
    assert (nearest.get_attribute("data-lat"), nearest.get_attribute("data-lon")) == (lat, lon)
    assert check("fast_dc=1") != unfiltered

    browser.find_element(By.ID, "nearest-clear").click()
    assert not browser.find_element(By.ID, "nearest-section").is_displayed()
    assert not browser.find_elements(By.CSS_SELECTOR, ".nearest-marker")


def post_route(explorer, coordinates, query):
    body = json.dumps({"type": "LineString", "coordinates": coordinates}).encode()
    request = urllib.request.Request(f"{explorer.url}/v1/chargers/route?{query}", data=body, method="POST",
                                     headers={"Content-Type": "application/geo+json"})
    with urllib.request.urlopen(request, timeout=30) as response:
        return json.loads(response.read())


def drawn_route(driver):
    return json.loads(driver.find_element(By.ID, "route-list").get_attribute("data-route") or "null")


def assert_route_listed(driver, explorer, query):
    coordinates = drawn_route(driver)
    want = post_route(explorer, coordinates, urllib.parse.urlencode(ROUTE_QUERY) + (f"&{query}" if query else ""))
    assert want["features"]
    assert_list_and_markers(driver, "route-list", ".route-marker", want["features"],
                            lambda props: [(props["along_m"], " along"), (props["distance_m"], " off")])
    return [f["properties"]["id"] for f in want["features"]]


def show_view(driver, lat, lon, zoom):
    """Moves the map and waits for the stations of the new view, so the panel is settled."""
    driver.execute_script(f"window.explorer.map.setView([{lat}, {lon}], {zoom}, {{animate: false}})")
    wait_for(driver, lambda d: in_view_answer(d, "") and d.find_element(By.ID, "charger-status")
             .get_attribute("data-mode"), f"the stations around {lat}, {lon}")


def map_offset(driver, position):
    """The offset from the map's centre of a [lon, lat] position, as ActionChains take it."""
    size = driver.find_element(By.ID, "map").size
    x, y = pixels_of(driver, [position])[0]
    return round(x - size["width"] / 2), round(y - size["height"] / 2)


def click_route(driver, positions, end):
    """Draws a route through [lon, lat] positions (as the view shows them) and ends it with a
    double click on the last one or with the Finish button; returns the pixels clicked."""
    map_element = driver.find_element(By.ID, "map")
    size = map_element.size
    offsets = [map_offset(driver, p) for p in positions]
    finish = driver.find_element(By.ID, "route-finish")
    driver.find_element(By.ID, "route-draw").click()
    for n, offset in enumerate(offsets[:-1] if end == "double click" else offsets):
        ActionChains(driver).move_to_element_with_offset(map_element, *offset).click().perform()
        assert finish.is_enabled() == (n >= 1)  # one point is not a route yet
    if end == "double click":
        ActionChains(driver).move_to_element_with_offset(map_element, *offsets[-1]).double_click().perform()
    else:
        finish.click()
    wait_for(driver, drawn_route, "the stations along the route")
    assert not finish.is_enabled()
    return [[size["width"] / 2 + x, size["height"] / 2 + y] for x, y in offsets]


def test_clicked_points_make_a_route_whose_stations_are_listed(explorer, browser):  # noqa: F811
    open_page(browser, explorer.url)
    show_view(browser, 50.3, 12.4, 6)
    # Berlin, Leipzig, Munich.
    clicked = click_route(browser, [[13.40, 52.52], [12.37, 51.34], [11.58, 48.14]], "double click")
    # The double click neither zoomed nor asked for places.
    assert browser.execute_script("return window.explorer.map.getZoom()") == 6
    assert not browser.find_elements(By.CSS_SELECTOR, ".leaflet-popup")
    assert near(pixels_of(browser, drawn_route(browser)), clicked, 1.5)  # the points clicked, in order
    assert browser.find_elements(By.CSS_SELECTOR, "path.route-line")
    unfiltered = assert_route_listed(browser, explorer, "")
    browser.save_screenshot(str(ROUTE_SCREENSHOT))

    # A filter changed afterwards asks again for the same route.
    set_filters(browser, min_power="150")
    route_list = browser.find_element(By.ID, "route-list")
    wait_for(browser, lambda d: route_list.get_attribute("data-filters") == "min_power=150", "the route filtered")
    assert assert_route_listed(browser, explorer, "min_power=150") != unfiltered

    # A new route replaces it; this one ends with the button.
    clicked = click_route(browser, [[13.40, 52.52], [12.37, 51.34]], "finish")
    assert near(pixels_of(browser, drawn_route(browser)), clicked, 1.5)
    assert assert_route_listed(browser, explorer, "min_power=150")

    browser.find_element(By.ID, "route-clear").click()
    assert drawn_route(browser) is None and not browser.find_elements(By.CSS_SELECTOR, ".route-marker")


def test_across_the_antimeridian(explorer, browser):  # noqa: F811
    """Suva, Wallis and Apia: the map shows them side by side beyond 180°, the service takes
    -180..180; the answers are marked where the person clicked."""
    open_page(browser, explorer.url)
    show_view(browser, -16.0, 183.0, 6)
    clicked = click_route(browser, [[178.44, -18.14], [183.8, -13.28], [188.24, -13.83]], "finish")
    route = drawn_route(browser)
    assert all(-180 <= lon <= 180 for lon, _ in route) and route[1][0] < 0 < route[0][0]
    assert near(pixels_of(browser, route), clicked, 1.5)
    assert_route_listed(browser, explorer, "")  # its markers too, on the copy of the world shown

    ActionChains(browser).move_to_element_with_offset(browser.find_element(By.ID, "map"),
                                                      *map_offset(browser, [188.24, -13.83])).context_click().perform()
    nearest = browser.find_element(By.ID, "nearest-list")
    wait_for(browser, lambda d: nearest.get_attribute("data-lon"), "the stations nearest Apia")
    lat, lon = nearest.get_attribute("data-lat"), nearest.get_attribute("data-lon")
    assert -180 <= float(lon) < -171
    _, _, want = explorer.get(f"/v1/chargers/nearest?lat={lat}&lon={lon}&limit={NEAREST_LIMIT}")
    assert_list_and_markers(browser, "nearest-list", ".nearest-marker", want["features"],
                            lambda props: [(props["distance_m"], "")])


def notice_text(driver):
    notice = driver.find_element(By.ID, "notice")
    return notice.text if notice.is_displayed() else ""


def test_filters_the_service_refuses_are_explained_and_old_answers_dropped(explorer, browser):  # noqa: F811
    open_page(browser, explorer.url)
    move_and_wait_for_chargers(browser, 52.52, 13.40, 11)
    map_element = browser.find_element(By.ID, "map")
    ActionChains(browser).move_to_element_with_offset(map_element, 0, 0).context_click().perform()
    nearest = browser.find_element(By.ID, "nearest-list")
    wait_for(browser, lambda d: nearest.get_attribute("data-lat"), "the nearest stations")
    clicked_at = (nearest.get_attribute("data-lat"), nearest.get_attribute("data-lon"))

    too_many = ",".join(f"plug{n}" for n in range(65))  # the service takes at most 64
    _, _, refused = explorer.get(f"/v1/chargers/nearest?lat=52.52&lon=13.4&plug={too_many}")
    reason = refused["error"]["message"]
    browser.find_element(By.ID, "charger-plug").send_keys(too_many)
    wait_for(browser, lambda d: notice_text(d) == f"Charging stations could not be loaded: {reason}",
             "the notice for the stations in view")
    wait_for(browser, lambda d: not d.find_elements(By.CSS_SELECTOR, "#nearest-list li"), "the nearest list dropped")
    assert nearest.get_attribute("data-lat") is None
    assert not charger_markers(browser) and not browser.find_elements(By.CSS_SELECTOR, ".nearest-marker")
    ActionChains(browser).move_to_element_with_offset(map_element, 0, 0).context_click().perform()
    wait_for(browser, lambda d: notice_text(d) == f"The nearest charging stations could not be loaded: {reason}",
             "the notice for the nearest stations")

    # Mended filters bring everything back, and the notice goes.
    set_filters(browser)
    wait_for(browser, lambda d: nearest.get_attribute("data-lat"), "the nearest stations again")
    assert (nearest.get_attribute("data-lat"), nearest.get_attribute("data-lon")) == clicked_at
    assert browser.find_elements(By.CSS_SELECTOR, ".nearest-marker") and charger_markers(browser)
    wait_for(browser, lambda d: not notice_text(d), "the notice cleared")
