"""The map explorer page in a real browser (headless Chromium) against the sample service:
search, list and markers, charging stations in the visible box or clusters of them, errors in
plain words. Leaves screenshots, gateway-explorer.png, gateway-explorer-suggestions.png and
gateway-explorer-clusters.png (the world view), in the build directory."""
import re
import shutil
import tempfile

import pytest

from conftest import BUILD_DIR, DICTIONARY_FILE, Gateway, Server, free_port, make_sample_data

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_S = 60  # generous: CI machines are loaded
SCREENSHOT = BUILD_DIR / "gateway-explorer.png"
SUGGESTIONS_SCREENSHOT = BUILD_DIR / "gateway-explorer-suggestions.png"
CLUSTERS_SCREENSHOT = BUILD_DIR / "gateway-explorer-clusters.png"


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    return make_sample_data(tmp_path_factory.mktemp("data") / "sample")


@pytest.fixture(scope="module")
def explorer(sample):
    server = Server(sample / "index" / "core-search-manifest.json", sample / "chargers.json")
    gateway = Gateway(server.addr, "--places", str(sample / "docs.jsonl"))
    yield gateway
    gateway.stop()
    server.stop()


@pytest.fixture(scope="module")
def browser():
    profile = tempfile.mkdtemp(prefix="mirta-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--window-size=1280,800"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(WAIT_S)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def wait_for(driver, condition, what):
    return WebDriverWait(driver, WAIT_S, poll_frequency=0.2).until(lambda d: condition(d), message=what)


def charger_markers(driver):
    return driver.find_elements(By.CSS_SELECTOR, "path.charger-marker")


def shown_stations(driver):
    """The count the page states for the map's current view, once it agrees with the markers
    drawn; else None."""
    status = driver.find_element(By.ID, "charger-status")
    if status.get_attribute("data-bbox") != driver.execute_script("return window.explorer.visibleBox().join(',')"):
        return None
    stated = re.match(r"(\d+) of (\d+) charging stations? in view\.", status.text)
    return int(stated[1]) if stated and int(stated[1]) == len(charger_markers(driver)) else None


def stated_total(driver):
    """The stations the page says the view holds, as "N of M" or as groups."""
    return int(re.search(r"(\d+) charging stations? in view", driver.find_element(By.ID, "charger-status").text)[1])


def move_and_wait_for_chargers(driver, lat, lon, zoom):
    driver.execute_script(f"window.explorer.map.setView([{lat}, {lon}], {zoom}, {{animate: false}})")
    return wait_for(driver, lambda d: shown_stations(d), f"charging station markers around {lat}, {lon}")


def result_texts(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#results li .text")]


def listed(driver, kind, query):
    """The texts of the result list once it holds the answer of that kind ('search' or
    'suggest') for that text; else None."""
    results = driver.find_element(By.ID, "results")
    if (results.get_attribute("data-kind"), results.get_attribute("data-query")) != (kind, query):
        return None
    return result_texts(driver)


def open_page(driver, url):
    driver.get(url + "/")
    wait_for(driver, lambda d: d.execute_script("return !!window.explorer"), "the page")


def test_search_then_stations_in_view(explorer, browser):
    browser.get(explorer.url + "/")
    wait_for(browser, lambda d: d.execute_script("return !!(window.explorer && window.L)"), "the map to load")
    # The offline base: the sample's places drawn as dots (canvas) and no error.
    wait_for(browser, lambda d: d.execute_script(
        "let n = 0; window.explorer.map.eachLayer(l => { if (l instanceof L.CircleMarker && !l.options.className)"
        " n++; }); return n > 1000;"), "the sample's places on the map")

    box = browser.find_element(By.ID, "q")
    box.send_keys("berlin", Keys.ENTER)
    texts = wait_for(browser, lambda d: listed(d, "search", "berlin"), "the search's results for 'berlin'")
    assert texts[0] == "Berlin, Germany" and all("berlin" in t.lower() for t in texts)
    markers = browser.find_elements(By.CSS_SELECTOR, ".hit-marker")
    assert [m.text for m in markers] == [str(i) for i in range(1, len(texts) + 1)]

    # A click on the list highlights the marker and brings the map to Berlin, whose
    # charging stations then appear.
    browser.find_elements(By.CSS_SELECTOR, "#results li")[0].click()
    wait_for(browser, lambda d: "selected" in d.find_elements(By.CSS_SELECTOR, ".hit-marker")[0]
             .get_attribute("class"), "the first marker highlighted")
    assert move_and_wait_for_chargers(browser, 52.52, 13.40, 11) > 0
    assert not browser.find_elements(By.CSS_SELECTOR, "#charger-status .limit-note")

    charger_markers(browser)[0].click()
    popup = wait_for(browser, lambda d: "".join(p.text for p in d.find_elements(By.CSS_SELECTOR,
                                                                              ".leaflet-popup-content")),
                     "a station popup")  # it fades in: wait for its text to show
    assert re.fullmatch(r".+\n(\d+(\.\d+)? kW|Power not known)", popup), popup

    # A marker click highlights the list entry.
    browser.find_elements(By.CSS_SELECTOR, ".hit-marker")[1].click()
    wait_for(browser, lambda d: "selected" in d.find_elements(By.CSS_SELECTOR, "#results li")[1]
             .get_attribute("class"), "the second list entry highlighted")
    move_and_wait_for_chargers(browser, 52.52, 13.40, 10)
    browser.save_screenshot(str(SCREENSHOT))
    assert SCREENSHOT.stat().st_size > 10000


def test_near_uses_the_map_centre_when_ticked(explorer, browser):
    browser.get(explorer.url + "/")
    wait_for(browser, lambda d: d.execute_script("return !!window.explorer"), "the page")
    browser.execute_script("window.explorer.map.setView([44.47, -71.18], 9, {animate: false})")  # New Hampshire
    browser.find_element(By.ID, "near-centre").click()
    browser.find_element(By.ID, "q").send_keys("berlin", Keys.ENTER)
    texts = wait_for(browser, lambda d: listed(d, "search", "berlin"), "results")
    assert texts[0] == "Berlin, New Hampshire, United States"


def test_typing_suggests_places(explorer, browser):
    open_page(browser, explorer.url)
    box = browser.find_element(By.ID, "q")
    box.send_keys("berl")
    texts = wait_for(browser, lambda d: listed(d, "suggest", "berl"), "suggestions for 'berl'")
    assert "Berlin, Germany" in texts and all("berl" in t.lower() for t in texts), texts
    markers = browser.find_elements(By.CSS_SELECTOR, ".hit-marker")
    assert [m.text for m in markers] == [str(i) for i in range(1, len(texts) + 1)]
    assert browser.find_element(By.ID, "search-status").text.endswith("Enter searches.")
    browser.save_screenshot(str(SUGGESTIONS_SCREENSHOT))

    # Deleting back to one letter drops them; Enter on the whole word runs the full search.
    box.send_keys(Keys.BACKSPACE * 3)
    wait_for(browser, lambda d: not result_texts(d), "the suggestions dropped")
    box.send_keys("erlin", Keys.ENTER)
    texts = wait_for(browser, lambda d: listed(d, "search", "berlin"), "the full search")
    assert "Berlin, Germany" in texts

    # The keyboard reaches the list: down into it, down again, Enter picks the second place.
    box.send_keys(Keys.ARROW_DOWN)
    browser.switch_to.active_element.send_keys(Keys.ARROW_DOWN, Keys.ENTER)
    wait_for(browser, lambda d: "selected" in d.find_elements(By.CSS_SELECTOR, "#results li")[1]
             .get_attribute("class"), "the second entry chosen by keyboard")
    assert browser.switch_to.active_element.text.startswith(f"2\n{texts[1]}")


def test_a_late_answer_for_older_text_is_dropped(explorer, browser):
    open_page(browser, explorer.url)
    # The answer for "berl" is held back until the test lets it go, long after the one for
    # "berlin" has been shown; then it must not replace the list.
    browser.execute_script("""
      const realFetch = window.fetch;
      window.heldBack = { seen: false, done: false };
      window.fetch = async (url, options) => {
        if (String(url) !== '/v1/autocomplete?q=berl') {
          return realFetch(url, options);
        }
        window.heldBack.seen = true;
        await new Promise((go) => { window.heldBack.release = go; });
        const response = await realFetch(url);  // not aborted: the page must drop it itself
        const json = response.json.bind(response);
        response.json = async () => {
          const body = await json();
          setTimeout(() => { window.heldBack.done = true; }, 0);  // after the page has used it
          return body;
        };
        return response;
      };""")
    box = browser.find_element(By.ID, "q")
    box.send_keys("berl")
    wait_for(browser, lambda d: d.execute_script("return window.heldBack.seen"), "the request for 'berl'")
    box.send_keys("in")
    wait_for(browser, lambda d: listed(d, "suggest", "berlin"), "suggestions for 'berlin'")
    browser.execute_script("window.heldBack.release()")
    wait_for(browser, lambda d: d.execute_script("return window.heldBack.done"), "the late answer delivered")
    assert listed(browser, "suggest", "berlin")


def test_an_index_without_suggestions_is_explained_and_search_still_works(sample, browser, tmp_path):
    index = tmp_path / "index"
    shutil.copytree(sample / "index", index)
    for dictionary in index.rglob(DICTIONARY_FILE):
        dictionary.unlink()  # as an index built before autocomplete
    server = Server(index / "core-search-manifest.json", sample / "chargers.json")
    gateway = Gateway(server.addr)
    try:
        open_page(browser, gateway.url)
        box = browser.find_element(By.ID, "q")
        box.send_keys("berl")
        notice = wait_for(browser, lambda d: (n := d.find_element(By.ID, "notice")).is_displayed() and n,
                          "the notice that suggestions are off")
        assert notice.text.startswith("Suggestions while you type are not available: the index has no token "
                                      "dictionary for autocomplete; rebuild it with mirta-index"), notice.text
        assert notice.text.endswith("Press Enter to search.")
        box.send_keys("in", Keys.ENTER)
        assert "Berlin, Germany" in wait_for(browser, lambda d: listed(d, "search", "berlin"), "the full search")
    finally:
        gateway.stop()
        server.stop()


def clusters_shown(driver):
    """The counts of the cluster markers once the page shows clusters for the current view."""
    status = driver.find_element(By.ID, "charger-status")
    if (status.get_attribute("data-mode") != "clusters" or status.get_attribute("data-bbox") !=
            driver.execute_script("return window.explorer.visibleBox().join(',')")):
        return None
    return [int(e.text) for e in driver.find_elements(By.CSS_SELECTOR, ".cluster-marker span")]


def test_a_crowded_view_shows_clusters_and_a_quiet_one_stations(explorer, browser):
    open_page(browser, explorer.url)  # the world: far more stations than one answer carries
    counts = wait_for(browser, clusters_shown, "clusters for the world view")
    box = browser.execute_script("return window.explorer.visibleBox().join(',')")
    zoom = browser.execute_script("return window.explorer.map.getZoom()")
    _, _, clusters = explorer.get(f"/v1/chargers/clusters?bbox={box}&zoom={zoom}")
    _, _, stations = explorer.get(f"/v1/chargers?bbox={box}")
    assert stations["total"] > len(stations["features"])
    assert counts == [f["properties"]["count"] for f in clusters["features"]]
    assert sum(counts) == clusters["total"]
    # The view's own count; the groups are whole map cells, so they may reach past its edges.
    assert stated_total(browser) == stations["total"] <= clusters["total"]
    assert not charger_markers(browser)
    browser.save_screenshot(str(CLUSTERS_SCREENSHOT))

    # A click on a group zooms in on it.
    browser.find_elements(By.CSS_SELECTOR, ".cluster-marker")[0].click()
    wait_for(browser, lambda d: d.execute_script("return window.explorer.map.getZoom()") == zoom + 2,
             "the map zoomed in on the group")

    # A city holds fewer than the limit: its stations, all of them.
    shown = move_and_wait_for_chargers(browser, 52.52, 13.40, 11)
    box = browser.execute_script("return window.explorer.visibleBox().join(',')")
    _, _, stations = explorer.get(f"/v1/chargers?bbox={box}")
    assert shown == len(stations["features"]) == stations["total"] == stated_total(browser)
    assert not browser.find_elements(By.CSS_SELECTOR, ".cluster-marker")


def test_errors_reach_the_person(explorer, browser):
    browser.get(explorer.url + "/")
    wait_for(browser, lambda d: d.execute_script("return !!window.explorer"), "the page")
    browser.find_element(By.ID, "q").send_keys("x", Keys.ENTER)
    notice = wait_for(browser, lambda d: (n := d.find_element(By.ID, "notice")).is_displayed() and n,
                      "the error notice")
    assert notice.text == "query must be at least 2 characters"

    browser.find_element(By.ID, "q").send_keys("erlin", Keys.ENTER)  # now "xerlin": no error, no hits
    wait_for(browser, lambda d: not d.find_element(By.ID, "notice").is_displayed(), "the notice cleared")


def test_an_unreachable_service_is_explained(browser):
    port = free_port()
    gateway = Gateway(f"127.0.0.1:{port}")
    try:
        browser.get(gateway.url + "/")
        notice = wait_for(browser, lambda d: (n := d.find_element(By.ID, "notice")).is_displayed() and n,
                          "the error notice")
        assert notice.text.startswith("Charging stations could not be loaded: The search service at "
                                      f"127.0.0.1:{port} cannot be reached.")
        browser.find_element(By.ID, "q").send_keys("berlin", Keys.ENTER)
        wait_for(browser, lambda d: d.find_element(By.ID, "notice").text.startswith("The search service at"),
                 "the search's error notice")
        assert "Check that mirta-search is running there" in browser.find_element(By.ID, "notice").text
    finally:
        gateway.stop()
