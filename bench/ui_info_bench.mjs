// Info panel benchmark, run by hand: the page in headless Chromium against the real core on the
// synthetic catalogue with the "Info" tab open. ArrowRight through 200 cards, each step until the
// panel shows the newly focused asset's path, against asset_data for that asset timed alone from
// the page; long tasks during the walk. Place lookups go to a closed local port, never outside.
// Needs a build with -DLUMARKO_BENCH=ON (for synthetic_catalogue).
//   node bench/ui_info_bench.mjs [build-dir]
// LUMARKO_TRACE=FILE also traces the walk and prints its long tasks (see ui_trace.mjs).
import { join } from "node:path";
import { syntheticGenerator, writeSyntheticCatalogue } from "./synthetic_home.mjs";

const root = new URL("..", import.meta.url).pathname;
const build = process.argv[2] ?? process.env.LUMARKO_BUILD ?? join(root, "build");
process.env.LUMARKO_BUILD = build;
const { freshHome, openPage, settleStart, startBridge } = await import("../tests/ui/harness.mjs");
const { startTrace, stopTrace } = await import("./ui_trace.mjs");

const ratioTarget = 2;
const longTaskLimitMs = 50;
const steps = 200;

const generator = syntheticGenerator(build);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const home = freshHome();
home.env.LUMARKO_GEOCODER_URL = "http://127.0.0.1:9";
let bridge, ui;
try {
  writeSyntheticCatalogue(home, generator);

  bridge = await startBridge(home);
  ui = await openPage(bridge, { recordTexts: false });
  const { page } = ui;
  await page.locator(".asset-card[data-asset-id]").first().waitFor({ timeout: 120000 });
  // The walk is measured, not the start order's loads still arriving (the start has its own bench).
  await settleStart(ui, bridge);
  await page.locator(".asset-card[data-asset-id]").first().click();
  await page.locator(".target-tabs button", { hasText: "Info" }).click();
  await page.locator(".grid-viewport").focus();
  await page.evaluate((limit) => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.duration > limit) window.__longTasks.push(e.duration);
    }).observe({ type: "longtask", buffered: false });
  }, longTaskLimitMs);
  await startTrace(ui);

  // One step: the key, then frames until the panel's path is the focused card's path.
  const walk = await page.evaluate(async (n) => {
    const shownPath = () =>
      [...document.querySelectorAll(".info-row")].find((r) => r.querySelector(".info-label")?.textContent === "Pfad")
        ?.querySelector(".info-value")?.textContent;
    const out = [];
    for (let i = 0; i < n; i++) {
      const grid = document.querySelector(".grid-viewport");
      const t0 = performance.now();
      grid.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const card = document.querySelector(".asset-card.focused");
        const path = card?.querySelector(".asset-name")?.getAttribute("title");
        if (path && shownPath() === path) {
          out.push({ ms: performance.now() - t0, id: Number(card.dataset.assetId) });
          break;
        }
        if (performance.now() - t0 > 10000) {
          out.push({ ms: NaN, id: null });
          break;
        }
      }
    }
    return out;
  }, steps);

  const alone = await page.evaluate(async (ids) => {
    const h = window.webkit.messageHandlers.lumarko;
    const out = [];
    for (const id of ids) {
      const t0 = performance.now();
      await h.postMessage({ cmd: "asset_data", args: { id } });
      out.push(performance.now() - t0);
    }
    return out;
  }, walk.filter((w) => w.id !== null).map((w) => w.id));
  await new Promise((r) => setTimeout(r, 500));
  const longTasks = await page.evaluate(() => window.__longTasks);
  await stopTrace(ui, longTaskLimitMs);

  const painted = median(walk.map((w) => w.ms).filter(Number.isFinite));
  const single = median(alone);
  const worst = longTasks.length ? Math.max(...longTasks) : 0;
  console.log(`${steps} Schritte mit Pfeil rechts, ${walk.filter((w) => !Number.isFinite(w.ms)).length} ohne Anzeige`);
  console.log(`Zeilen gezeichnet: Median ${painted.toFixed(1)} ms; asset_data allein: ${single.toFixed(1)} ms (Verhältnis ${(painted / single).toFixed(2)}, Ziel ≤ ${ratioTarget})`);
  console.log(`lange Aufgaben über ${longTaskLimitMs} ms: ${longTasks.length}, längste ${worst.toFixed(0)} ms`);
  if (ui.errors.length) console.log(`Seitenfehler: ${ui.errors.join(" | ")}`);
} finally {
  await ui?.close();
  bridge?.stop();
  home.cleanup();
}
