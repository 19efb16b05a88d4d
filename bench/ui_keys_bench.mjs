// Key benchmark, run by hand: the page in headless Chromium against the real core on the synthetic
// catalogue (100,000 assets, "Alle Ordner"). Ctrl+A until the status bar counts the selection and
// every card on screen is marked, against the list_asset_ids call it makes timed alone from the
// page in the same run; long tasks meanwhile.
// Needs a build with -DLUMARKO_BENCH=ON (for synthetic_catalogue).
//   node bench/ui_keys_bench.mjs [build-dir]
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { syntheticGenerator, writeSyntheticCatalogue } from "./synthetic_home.mjs";

const root = new URL("..", import.meta.url).pathname;
const build = process.argv[2] ?? process.env.LUMARKO_BUILD ?? join(root, "build");
process.env.LUMARKO_BUILD = build;
const { freshHome, openPage, startBridge } = await import("../tests/ui/harness.mjs");

const ratioTarget = 1.5;
const longTaskLimitMs = 100;
const rounds = Number(process.env.ROUNDS ?? 7);

const generator = syntheticGenerator(build);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const home = freshHome();
let bridge, ui;
try {
  const catalog = writeSyntheticCatalogue(home, generator);
  const count = Number(execFileSync("sqlite3", [catalog, "SELECT count(*) FROM assets;"]).toString().trim());

  bridge = await startBridge(home);
  ui = await openPage(bridge);
  const { page } = ui;
  await page.locator(".asset-card[data-asset-id]").first().waitFor({ timeout: 120000 });
  await page.locator(".asset-card[data-asset-id]").first().click();
  await new Promise((r) => setTimeout(r, 3000));
  await page.evaluate((limit) => {
    // The test harness's record of shown texts is no part of the page.
    window.__rootTextsObserver?.disconnect();
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.duration > limit) window.__longTasks.push(e.duration);
    }).observe({ type: "longtask", buffered: false });
  }, longTaskLimitMs);

  const painted = [];
  for (let i = 0; i < rounds; i++) {
    await bridge.clear();
    const ms = await page.evaluate(async () => {
      const grid = document.querySelector(".grid-viewport");
      const t0 = performance.now();
      grid.dispatchEvent(new KeyboardEvent("keydown", { key: "a", code: "KeyA", ctrlKey: true, bubbles: true, cancelable: true }));
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        // Every asset the view lists (the trash and device items are not among them).
        const counted = Number((document.querySelector(".selection-status")?.textContent ?? "").replace(/\D/g, "")) > 1;
        const cards = [...document.querySelectorAll(".asset-card[data-asset-id]")].filter((c) => c.getBoundingClientRect().top < window.innerHeight);
        if (counted && cards.length > 0 && cards.every((c) => c.classList.contains("selected"))) {
          // The frame with the marks is painted once the next task runs.
          await new Promise((r) => setTimeout(r, 0));
          return performance.now() - t0;
        }
        if (performance.now() - t0 > 30000) {
          return `${document.querySelector(".selection-status")?.textContent} ${cards.length} ${cards.map((c) => c.className).slice(0, 3).join("|")}`;
        }
      }
    });
    if (typeof ms === "string") console.log(ms);
    painted.push(Number(ms));
    // The call the page made, for the lone timing below.
    if (i === 0) {
      const call = (await bridge.timeline()).find((e) => e.cmd === "list_asset_ids");
      globalThis.__listArgs = call?.args;
    }
    await page.keyboard.press("Escape");
    await page.locator(".selection-status", { hasText: /^Auswahl: 0$/ }).waitFor();
  }
  const longTasks = await page.evaluate(() => window.__longTasks);
  const alone = await page.evaluate(async ([args, n]) => {
    const h = window.webkit.messageHandlers.lumarko;
    const out = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      const r = JSON.parse(await h.postMessage({ cmd: "list_asset_ids", args }));
      out.push(r.ok ? performance.now() - t0 : NaN);
    }
    return out;
  }, [globalThis.__listArgs, rounds]);

  const p = median(painted.filter(Number.isFinite));
  const a = median(alone.filter(Number.isFinite));
  console.log(`${count} Medien, „Alle Ordner“, Strg+A ${rounds}×, ${painted.filter((x) => !Number.isFinite(x)).length} ohne Anzeige`);
  console.log(`Status und Markierungen gezeichnet: Median ${p.toFixed(1)} ms; list_asset_ids allein: ${a.toFixed(1)} ms ` +
    `(Verhältnis ${(p / a).toFixed(2)}, Ziel ≤ ${ratioTarget})`);
  console.log(`lange Aufgaben über ${longTaskLimitMs} ms: ${longTasks.length}${longTasks.length ? `, längste ${Math.max(...longTasks).toFixed(0)} ms` : ""}`);
  if (ui.errors.length) console.log(`Seitenfehler: ${ui.errors.join(" | ")}`);
} finally {
  await ui?.close();
  bridge?.stop();
  home.cleanup();
}
