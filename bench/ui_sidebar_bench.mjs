// Sidebar benchmark, run by hand: the page in headless Chromium against the real core on the
// synthetic catalogue. A click on a folder row until its first page of cards is painted, against
// the same asset_stats + list_assets calls timed alone from the page; the script time of
// rendering the fully expanded folder tree; long tasks while stepping through rows with Down.
// Needs a build with -DLUMARKO_BENCH=ON (for synthetic_catalogue).
//   node bench/ui_sidebar_bench.mjs [build-dir]
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { syntheticGenerator, writeSyntheticCatalogue } from "./synthetic_home.mjs";

const root = new URL("..", import.meta.url).pathname;
const build = process.argv[2] ?? process.env.LUMARKO_BUILD ?? join(root, "build");
process.env.LUMARKO_BUILD = build;
const { freshHome, openPage, startBridge, until } = await import("../tests/ui/harness.mjs");

const clickRatioTarget = 1.5;
const treeRenderTargetMs = 16;
const longTaskLimitMs = 50;
const rounds = 7;
const steps = 40;

const generator = syntheticGenerator(build);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const home = freshHome();
let bridge, ui;
try {
  const catalog = writeSyntheticCatalogue(home, generator);
  const count = (sql) => Number(execFileSync("sqlite3", [catalog, sql]).toString().trim());

  bridge = await startBridge(home);
  // Every folder starts expanded.
  ui = await openPage(bridge, { storage: { "lumarko-collapsed-folder-paths": "[]", "lumarko-folder-default-collapse-v1": "1" } });
  const { page } = ui;
  await page.locator(".folder-tree .tree-row").nth(20).waitFor({ timeout: 120000 });
  const folderCount = await page.locator(".folder-tree .tree-row").count();

  // Script time of the expanded tree: the root's twist closes it, and opening it renders every row.
  const treeMs = [];
  for (let i = 0; i < rounds; i++) {
    treeMs.push(
      await page.evaluate(async () => {
        const twist = document.querySelector(".folder-tree .tree-row .tree-twist");
        twist.click();
        await new Promise((r) => setTimeout(r, 50));
        const t0 = performance.now();
        document.querySelector(".folder-tree .tree-row .tree-twist").click();
        await new Promise((r) => setTimeout(r, 0));
        return performance.now() - t0;
      }),
    );
  }

  // A click on a folder row until its first cards are painted, against the calls alone.
  const rows = page.locator(".folder-tree .tree-row[data-folder-path]");
  const clickMs = [];
  const aloneMs = [];
  for (let i = 0; i < rounds; i++) {
    const target = rows.nth(2 + i * 3);
    const path = await target.getAttribute("data-folder-path");
    await bridge.clear();
    clickMs.push(
      await page.evaluate(async (p) => {
        const row = [...document.querySelectorAll(".tree-row[data-folder-path]")].find((r) => r.dataset.folderPath === p);
        const t0 = performance.now();
        row.click();
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          const title = document.querySelector(".workspace-title")?.textContent;
          const card = document.querySelector(".asset-card[data-asset-id]");
          if (card && title && p.endsWith(title)) return performance.now() - t0;
          if (performance.now() - t0 > 30000) return NaN;
        }
      }, path),
    );
    const journal = await bridge.timeline();
    const stats = journal.find((e) => e.cmd === "asset_stats" && e.args.folderPath === path);
    const list = journal.find((e) => e.cmd === "list_assets" && e.args.folderPath === path);
    if (!stats || !list) continue;
    aloneMs.push(
      await page.evaluate(async ([s, l]) => {
        const h = window.webkit.messageHandlers.lumarko;
        const t0 = performance.now();
        await Promise.all([h.postMessage({ cmd: "asset_stats", args: s }), h.postMessage({ cmd: "list_assets", args: l })]);
        return performance.now() - t0;
      }, [stats.args, list.args]),
    );
  }

  // Down through the rows: every step activates a folder; no step may block the page long.
  await page.evaluate((limit) => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.duration > limit) window.__longTasks.push(e.duration);
    }).observe({ type: "longtask", buffered: false });
  }, longTaskLimitMs);
  await rows.first().focus();
  for (let i = 0; i < steps; i++) {
    await page.keyboard.press("ArrowDown");
    await new Promise((r) => setTimeout(r, 60));
  }
  await new Promise((r) => setTimeout(r, 1000));
  const longTasks = await page.evaluate(() => window.__longTasks);

  const click = median(clickMs);
  const alone = median(aloneMs);
  const tree = median(treeMs);
  const worst = longTasks.length ? Math.max(...longTasks) : 0;
  console.log(`Katalog: ${count("SELECT count(*) FROM assets;")} Assets, ${folderCount} sichtbare Ordnerzeilen, ${count("SELECT count(*) FROM nodes;")} Sammlungen`);
  console.log(`Klick auf Ordner bis zur ersten Seite: Median ${click.toFixed(0)} ms; asset_stats + list_assets allein: ${alone.toFixed(0)} ms (Verhältnis ${(click / alone).toFixed(2)}, Ziel ≤ ${clickRatioTarget})`);
  console.log(`Voll aufgeklappter Baum: Median ${tree.toFixed(1)} ms Skript (Ziel ≤ ${treeRenderTargetMs} ms, Verhältnis ${(tree / treeRenderTargetMs).toFixed(2)})`);
  console.log(`${steps} Schritte mit Pfeil runter: lange Aufgaben über ${longTaskLimitMs} ms: ${longTasks.length}, längste ${worst.toFixed(0)} ms`);
  if (ui.errors.length) console.log(`Seitenfehler: ${ui.errors.join(" | ")}`);
} finally {
  await ui?.close();
  bridge?.stop();
  home.cleanup();
}
