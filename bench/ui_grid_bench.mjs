// Grid benchmark, run by hand: the page in headless Chromium against the real core on the synthetic
// catalogue; start → first page of thumbnails, and long tasks while scrolling 10,000 rows.
// Needs a build with -DLUMARKO_BENCH=ON (for synthetic_catalogue).
//   node bench/ui_grid_bench.mjs [build-dir]
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { syntheticGenerator, writeSyntheticCatalogue } from "./synthetic_home.mjs";

const root = new URL("..", import.meta.url).pathname;
const build = process.argv[2] ?? process.env.LUMARKO_BUILD ?? join(root, "build");
process.env.LUMARKO_BUILD = build;
const { freshHome, openPage, startBridge, until } = await import("../tests/ui/harness.mjs");

const statedAssets = 100_000;
const firstPageTargetMs = 1000;
const longTaskLimitMs = 50;
const rowsToScroll = 10_000;

const generator = syntheticGenerator(build);

const home = freshHome();
let bridge, ui;
try {
  const catalog = writeSyntheticCatalogue(home, generator);
  // The generator writes its fixed shape (100,000 assets), the catalogue the target names.
  const count = Number(execFileSync("sqlite3", [catalog, "SELECT count(*) FROM assets;"]).toString().trim());

  bridge = await startBridge(home);
  ui = await openPage(bridge, { viewport: { width: 1400, height: 900 }, recordTexts: false });
  const { page } = ui;

  // Every card on screen shows its picture or its final placeholder, checked by the page once a
  // frame: a check from outside between frames would lay the page out each time, on the measured path.
  await page.evaluate(() => {
    window.__firstPage = new Promise((done) => {
      // Which cards are on screen comes from an intersection observer, which the page's own
      // frames feed; asking each card for its box would lay the page out on the measured path.
      const shown = new Set();
      const seen = new IntersectionObserver((entries) => {
        for (const e of entries) e.isIntersecting ? shown.add(e.target) : shown.delete(e.target);
      });
      const watch = (node) => {
        if (node.nodeType !== 1) return;
        if (node.matches(".asset-card")) seen.observe(node);
        for (const c of node.querySelectorAll(".asset-card")) seen.observe(c);
      };
      const added = new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(watch)));
      added.observe(document.body, { subtree: true, childList: true });
      watch(document.body);
      const look = () => {
        const visible = [...shown].filter((c) => c.isConnected);
        const ready = visible.length > 0 && visible.every((c) => !c.classList.contains("loading") && !c.querySelector(".pulse"));
        if (!ready) return requestAnimationFrame(look);
        done(performance.now());
        // The scroll below is measured without them.
        added.disconnect();
        seen.disconnect();
      };
      requestAnimationFrame(look);
    });
  });
  const firstPageMs = await until(() => page.evaluate(() => Promise.race([window.__firstPage, null])), {
    timeout: 60000, every: 250, what: "the first page of thumbnails",
  });

  await page.evaluate((limit) => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.duration > limit) window.__longTasks.push(e.duration);
    }).observe({ type: "longtask", buffered: false });
  }, longTaskLimitMs);
  const scrolled = await page.evaluate(async (rows) => {
    const el = document.querySelector(".grid-viewport");
    const rowHeight = document.querySelector(".asset-card")?.getBoundingClientRect().height ?? 200;
    const perFrame = 25;
    let done = 0;
    while (done < rows && el.scrollTop + el.clientHeight < el.scrollHeight) {
      el.scrollTop += rowHeight * perFrame;
      done += perFrame;
      await new Promise((r) => requestAnimationFrame(r));
    }
    await new Promise((r) => setTimeout(r, 500));
    return done;
  }, rowsToScroll);
  const longTasks = await page.evaluate(() => window.__longTasks);

  const worst = longTasks.length ? Math.max(...longTasks) : 0;
  console.log(`Katalog: ${count} Assets (Ziele gelten für ${statedAssets})`);
  console.log(`Erste Seite mit Vorschauen: ${firstPageMs.toFixed(0)} ms (Ziel ≤ ${firstPageTargetMs} ms, Verhältnis ${(firstPageMs / firstPageTargetMs).toFixed(2)})`);
  console.log(`Gescrollt: ${scrolled} Zeilen; lange Aufgaben über ${longTaskLimitMs} ms: ${longTasks.length}, längste ${worst.toFixed(0)} ms (Verhältnis ${(worst / longTaskLimitMs).toFixed(2)})`);
  if (ui.errors.length) console.log(`Seitenfehler: ${ui.errors.join(" | ")}`);
} finally {
  await ui?.close();
  bridge?.stop();
  home.cleanup();
}
