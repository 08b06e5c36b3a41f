"""The search page of `vesko-index serve` in a real browser: headless
Chromium driven through chromedriver by selenium. Search, narrow by a
facet, page through, open a document and come back; jobs whose names hold
markup and script show them as text and run none of it. Screenshots of the
pages are saved in OUTPUT_DIR (and checked to be pictures).

    serve_browser_test.py BINARY_DIR SOURCE_DIR OUTPUT_DIR"""

import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servesupport  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

TREE = None
OUTPUT = None


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
              "--window-size=1280,1000", "--user-data-dir=" + profile, "--no-first-run",
              "--disable-extensions", "--disable-background-networking"):
        options.add_argument(a)
    service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


class ServeBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.corpus = servesupport.Corpus(TREE)
        cls.addClassCleanup(cls.corpus.close)
        cls.server = cls.corpus.server()
        cls.server.__enter__()
        cls.addClassCleanup(cls.server.stop)
        cls.profile = tempfile.TemporaryDirectory(prefix="vesko-chromium-")
        cls.addClassCleanup(cls.profile.cleanup)
        cls.driver = browser(cls.profile.name)
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.set_page_load_timeout(60)

    def open(self, path):
        self.driver.get(self.server.url.rstrip("/") + path)

    def screenshot(self, name):
        os.makedirs(OUTPUT, exist_ok=True)
        path = os.path.join(OUTPUT, name)
        self.driver.save_screenshot(path)
        with open(path, "rb") as f:
            head = f.read(8)
        self.assertEqual(head, b"\x89PNG\r\n\x1a\n", path)
        self.assertGreater(os.path.getsize(path), 10000, path)

    def hits(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#results li.hit")

    def names(self):
        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#results li.hit a.name")]

    def test_search_facet_pages_document_and_back(self):
        d = self.driver
        self.open("/")
        box = d.find_element(By.ID, "q")
        box.send_keys("sweep")
        d.find_element(By.CSS_SELECTOR, "form.search button").click()
        WebDriverWait(d, 20).until(expected_conditions.url_contains("q=sweep"))
        self.assertEqual(len(self.hits()), 20)
        self.assertIn("31 documents", d.find_element(By.CSS_SELECTOR, ".summary").text)
        self.screenshot("serve-search.png")

        # A facet narrows the results, and the URL says so.
        facets = d.find_elements(By.CSS_SELECTOR, "#facets a[data-facet=state]")
        self.assertTrue(facets, "the search page shows no state facet")
        running = [f for f in facets if f.get_attribute("data-value") == "running"][0]
        count = int(running.find_element(By.XPATH, "following-sibling::span").text)
        running.click()
        WebDriverWait(d, 20).until(expected_conditions.url_contains("state=running"))
        states = {e.text for e in d.find_elements(By.CSS_SELECTOR, "#results li.hit .state")}
        self.assertEqual(states, {"running"})
        self.assertEqual(len(self.hits()), min(count, 20))
        self.screenshot("serve-facet.png")
        d.find_element(By.CSS_SELECTOR, "#facets a[data-facet=state][data-value=running]").click()
        WebDriverWait(d, 20).until(lambda d: "state=" not in d.current_url)

        # Through the pages, and back.
        first = self.names()
        d.find_element(By.CSS_SELECTOR, "a[rel=next]").click()
        WebDriverWait(d, 20).until(expected_conditions.url_contains("page=2"))
        second = self.names()
        self.assertEqual(len(second), 11)
        self.assertFalse(set(first) & set(second))
        self.assertFalse(d.find_elements(By.CSS_SELECTOR, "a[rel=next]"))
        d.find_element(By.CSS_SELECTOR, "a[rel=prev]").click()
        WebDriverWait(d, 20).until(lambda d: "page=2" not in d.current_url)
        self.assertEqual(self.names(), first)

        # A document's page, and back to the same results.
        search_url = d.current_url
        d.find_element(By.CSS_SELECTOR, "#results li.hit a.name").click()
        WebDriverWait(d, 20).until(expected_conditions.url_contains("/document?path="))
        self.assertEqual(d.find_element(By.ID, "name").text, first[0])
        facts = d.find_element(By.CSS_SELECTOR, "table.facts").text
        self.assertIn("kMDItemDisplayName", facts)
        nodes = d.find_elements(By.CSS_SELECTOR, "table.nodes tbody tr")
        self.assertEqual(len(nodes), 4)
        chart = d.find_element(By.CSS_SELECTOR, "figure.chart img")
        WebDriverWait(d, 20).until(lambda d: d.execute_script("return arguments[0].complete", chart))
        self.assertGreater(d.execute_script("return arguments[0].naturalWidth", chart), 0)
        self.screenshot("serve-document.png")
        d.find_element(By.CSS_SELECTOR, "p.back a").click()
        WebDriverWait(d, 20).until(expected_conditions.url_contains("/search?"))
        self.assertEqual(urllib.parse.parse_qs(urllib.parse.urlsplit(d.current_url).query),
                         urllib.parse.parse_qs(urllib.parse.urlsplit(search_url).query))
        self.assertEqual(self.names(), first)
        d.back()
        WebDriverWait(d, 20).until(expected_conditions.url_contains("/document?path="))
        d.back()
        WebDriverWait(d, 20).until(lambda d: "/document" not in d.current_url)
        self.assertEqual(self.names(), first)

    def test_the_script_searches_as_one_types(self):
        d = self.driver
        self.open("/")
        d.find_element(By.ID, "q").send_keys("climate")
        WebDriverWait(d, 20).until(expected_conditions.url_contains("q=climate"))
        WebDriverWait(d, 20).until(lambda d: len(self.hits()) == 1)
        path = self.driver.find_element(By.CSS_SELECTOR, "#results li.hit .path").text
        self.assertTrue(path.endswith("/lam-climate-aborted.job"), path)

    def test_hostile_names_show_as_text_and_run_nothing(self):
        d = self.driver
        self.open("/search?q=" + urllib.parse.quote("bold job"))
        self.assertEqual(self.names(), [servesupport.HOSTILE_JOB])
        self.assertIsNone(d.execute_script("return window.__h"))
        # The page's own script, and nothing else.
        scripts = d.execute_script("return Array.from(document.scripts).map(s => s.src)")
        self.assertEqual(len(scripts), 1)
        self.assertTrue(scripts[0].endswith("/page.js"))
        self.assertFalse(d.find_elements(By.CSS_SELECTOR, "li.hit b, li.hit img, li.hit svg, li.hit script"))
        self.screenshot("serve-hostile-search.png")
        d.find_element(By.CSS_SELECTOR, "#results li.hit a.name").click()
        WebDriverWait(d, 20).until(expected_conditions.url_contains("/document?path="))
        self.assertEqual(d.find_element(By.ID, "name").text, servesupport.HOSTILE_JOB)
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "p.path").text, self.corpus.hostile)
        cells = [e.text for e in d.find_elements(By.CSS_SELECTOR, "table.nodes tbody tr td:first-child")]
        self.assertTrue(cells)
        self.assertEqual(set(cells), {servesupport.HOSTILE_NODE})
        self.assertIsNone(d.execute_script("return window.__h"))
        self.assertFalse(d.find_elements(By.CSS_SELECTOR, "article h1 *, article table b, article table img, article svg"))
        self.screenshot("serve-hostile-document.png")


if __name__ == "__main__":
    TREE = servesupport.Tree(sys.argv[1], sys.argv[2])
    OUTPUT = sys.argv[3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
