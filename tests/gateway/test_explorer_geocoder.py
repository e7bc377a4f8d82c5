"""The map page's geocoder features in headless Chromium against the sample service: a
click on the map lists the nearest places, the filter row narrows the search, a mended
query shows "Showing results for ..." with the typed text one click away; and a page
served from another origin calls the gateway (with a preflight) only when allowed."""
import http.server
import threading
import urllib.parse

import pytest

from conftest import Gateway, Server
from test_explorer_browser import browser, explorer, listed, open_page, sample, wait_for  # noqa: F401

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys


def popup_text(driver):
    return "".join(p.text for p in driver.find_elements(By.CSS_SELECTOR, ".leaflet-popup-content"))


def test_a_click_on_the_map_lists_the_nearest_places(explorer, browser):  # noqa: F811
    open_page(browser, explorer.url)
    browser.execute_script("window.explorer.map.setView([52.52, 13.40], 9, {animate: false})")
    # A click in the middle of the map, where no marker is.
    browser.execute_script("const m = window.explorer.map; m.fire('click', {latlng: m.getCenter()})")
    text = wait_for(browser, lambda d: popup_text(d) if "Nearest places" in popup_text(d) else None,
                    "the nearest places in a popup")
    radius = browser.execute_script(
        "const m = window.explorer.map; return Math.round(Math.min(2e7, Math.max(1000,"
        " m.getCenter().distanceTo(m.getBounds().getNorthEast()) / 4)))")
    status, _, want = explorer.get("/v1/reverse?" + urllib.parse.urlencode(
        dict(lat="52.520000", lon="13.400000", radius=radius, limit=5)))
    assert status == 200 and want["features"]
    lines = text.split("\n")[1:]
    assert [line.rsplit(" ", 2)[0] for line in lines] == [f["properties"]["text"] for f in want["features"]]
    assert "Berlin, Germany" in text and lines[0].endswith((" km", " m"))


def test_the_filter_row_narrows_the_search(explorer, browser):  # noqa: F811
    open_page(browser, explorer.url)
    browser.find_element(By.ID, "q").send_keys("berlin", Keys.ENTER)
    everything = wait_for(browser, lambda d: listed(d, "search", "berlin"), "results for 'berlin'")
    browser.find_element(By.CSS_SELECTOR, "#filter-kind option[value='2']").click()  # weather stations
    stations = wait_for(browser, lambda d: (lambda t: t if t and t != everything else None)(
        listed(d, "search", "berlin")), "the search again, weather stations only")
    _, _, want = explorer.get("/v1/search?q=berlin&attr1=2")
    assert stations == [f["properties"]["text"] for f in want["features"]]
    assert all("(" in t for t in stations)  # weather stations carry their ICAO code

    browser.find_element(By.CSS_SELECTOR, "#filter-kind option[value='']").click()
    country = browser.find_element(By.ID, "filter-country")
    country.send_keys("us", Keys.TAB)
    american = wait_for(browser, lambda d: (lambda t: t if t and "Berlin, Germany" not in t else None)(
        listed(d, "search", "berlin")), "the search again, in the United States only")
    assert all("United States" in t for t in american)
    country.clear()
    country.send_keys(Keys.TAB)

    # Only in view: the map on New Hampshire keeps the Berlin there.
    wait_for(browser, lambda d: "Berlin, Germany" in (listed(d, "search", "berlin") or []), "all again")
    browser.execute_script("window.explorer.map.setView([44.47, -71.18], 8, {animate: false})")
    browser.find_element(By.ID, "filter-in-view").click()
    in_view = wait_for(browser, lambda d: (lambda t: t if t and "Berlin, Germany" not in t else None)(
        listed(d, "search", "berlin")), "the search again, in view only")
    assert "Berlin, New Hampshire, United States" in in_view and all("New Hampshire" in t for t in in_view)


def test_a_mended_query_says_so_and_offers_the_typed_one(explorer, browser):  # noqa: F811
    open_page(browser, explorer.url)
    browser.find_element(By.ID, "q").send_keys("berlni", Keys.ENTER)
    texts = wait_for(browser, lambda d: listed(d, "search", "berlni"), "results for 'berlni'")
    assert "Berlin, Germany" in texts
    note = browser.find_element(By.ID, "corrected")
    assert note.is_displayed() and note.text == "Showing results for berlin. Search instead for berlni."
    browser.find_element(By.ID, "search-as-typed").click()
    wait_for(browser, lambda d: listed(d, "search", "berlni") == [] and not d.find_element(By.ID, "corrected")
             .is_displayed(), "the search for the text as typed")
    assert browser.find_element(By.ID, "search-status").text == 'No places match "berlni".'


class _Page(http.server.BaseHTTPRequestHandler):
    """Serves one page that calls the gateway from its own origin, with a header that
    needs a preflight, and shows what happened."""
    gateway_url = ""

    def do_GET(self):
        body = f"""<!DOCTYPE html><html><body><p id="out">waiting</p><script>
          fetch('{self.gateway_url}/v1/search?q=berlin', {{headers: {{'X-Trace': 'page'}}}})
            .then(r => r.json())
            .then(b => {{ document.getElementById('out').textContent = 'hits ' + b.features.length; }})
            .catch(e => {{ document.getElementById('out').textContent = 'blocked'; }});
        </script></body></html>""".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def other_origin():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Page)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("allowed, want", [(None, "hits 5"), ("own", "hits 5"), ("http://127.0.0.1:1", "blocked")])
def test_a_page_on_another_origin_calls_the_gateway_when_allowed(sample, browser, other_origin,  # noqa: F811
                                                                 allowed, want):
    server = Server(sample / "index" / "core-search-manifest.json", sample / "chargers.json")
    page_origin = f"http://127.0.0.1:{other_origin.server_address[1]}"
    args = [] if allowed is None else ["--cors-origins", page_origin if allowed == "own" else allowed]
    gateway = Gateway(server.addr, *args)
    try:
        _Page.gateway_url = gateway.url
        browser.get(page_origin + "/")
        result = wait_for(browser, lambda d: (lambda t: t if t != "waiting" else None)(
            d.find_element(By.ID, "out").text), "the cross-origin call to end")
        # The header the page sends needs a preflight: "hits" means it was answered too.
        assert result == want
    finally:
        gateway.stop()
        server.stop()
