// Slideshow and effect benchmark, run by hand: the page in headless Chromium against the real core.
// 1. "Diaschau starten" on a show of 200 24 MP JPEGs until the first picture is painted, against a
//    bare page painting the same file from the same media address (browser cache off on both).
// 2. A one-step scale preset over 100 images by its shortcut until the run's closing status,
//    against the same scale_image_asset calls made in a row from the page; three turns each, medians.
//   node bench/ui_slideshow_bench.mjs [build-dir]      (BENCH_SHOW, BENCH_EFFECT change the counts)
// LUMARKO_TRACE=FILE also traces the show's starts and prints their long tasks (see ui_trace.mjs).
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";

const root = new URL("..", import.meta.url).pathname;
const build = process.argv[2] ?? process.env.LUMARKO_BUILD ?? join(root, "build");
process.env.LUMARKO_BUILD = build;
const { freshHome, openPage, settleStart, startBridge, until, dismissMessages } = await import("../tests/ui/harness.mjs");
const { startTrace, stopTrace } = await import("./ui_trace.mjs");

const showCount = Number(process.env.BENCH_SHOW ?? 200);
const effectCount = Number(process.env.BENCH_EFFECT ?? 100);
const paintTargetMs = 300;
const paintRatioTarget = 1.3;
const effectRatioTarget = 1.1;
const rounds = 7;
const effectRounds = 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
// Both pages get their click at the start of a display frame. A click from the driver lands
// anywhere in a frame, and the picture waits for the next frame after its decode on both sides,
// so the ratio of seven starts followed the frame phase of each click more than the pages' work.
const clickAtFrameStart = (p, label) =>
  p.evaluate((text) => new Promise((done) => requestAnimationFrame(() => {
    [...document.querySelectorAll("button")].find((b) => b.textContent === text).click();
    done();
  })), label);

const home = freshHome();
let bridge, ui;
try {
  const top = join(home.env.HOME, "Bench");
  const show = join(top, "Show");
  // One folder and collection of sources per turn: results join their source's collections.
  const fx = Array.from({ length: effectRounds }, (_, k) => join(top, `Effekt ${k + 1}`));
  mkdirSync(top);
  mkdirSync(show);
  fx.forEach((f) => mkdirSync(f));
  ff("-f", "lavfi", "-i", "testsrc2=size=6000x4000", "-frames:v", "1", "-q:v", "3", join(home.dir, "big.jpg"));
  ff("-f", "lavfi", "-i", "testsrc2=size=1600x1200", "-frames:v", "1", "-q:v", "3", join(home.dir, "mid.jpg"));
  for (let i = 0; i < showCount; i++) copyFileSync(join(home.dir, "big.jpg"), join(show, `bild${String(i).padStart(3, "0")}.jpg`));
  for (const f of fx) for (let i = 0; i < effectCount; i++) copyFileSync(join(home.dir, "mid.jpg"), join(f, `foto${String(i).padStart(3, "0")}.jpg`));

  const preset = { id: "bench-scale", name: "Bench", shortcut: "7", saveIntermediate: false, steps: [{ id: "s", type: "scale", mode: "width", width: 800, height: 600 }] };
  bridge = await startBridge(home);
  const core = async (cmd, args) => {
    const r = await (await fetch(`${bridge.origin}/invoke`, { method: "POST", headers: { "X-Lumarko-Token": bridge.token }, body: JSON.stringify({ cmd, args, window: "main" }) })).json();
    if (!r.ok) throw new Error(`${cmd}: ${r.reply}`);
    return r.reply;
  };
  await core("initialize_app", {});
  await core("start_import", { path: top, refresh: false });
  await new Promise((r) => setTimeout(r, 500));
  await until(async () => (await core("import_progress", {})).running === false, { timeout: 600000, what: "import" });
  const scope = (folderPath) => ({ collectionId: null, collectionAll: null, folderPath, includeSubfolders: true, timeKey: null, assetIds: null });
  const showIds = await core("list_asset_ids", { query: "", ...scope(show), sortOrder: "name_asc", maxResults: null });
  const fxIds = [];
  const fxCollections = [];
  for (const [k, f] of fx.entries()) {
    fxIds.push(await core("list_asset_ids", { query: "", ...scope(f), sortOrder: "name_asc", maxResults: null }));
    fxCollections.push(await core("create_collection", { name: `Effekt ${k + 1}`, parentId: null }));
    await core("add_assets_to_collection", { nodeId: fxCollections[k], assetIds: fxIds[k] });
  }
  const collection = await core("create_collection", { name: "Bench", parentId: null });
  await core("add_assets_to_collection", { nodeId: collection, assetIds: showIds });

  ui = await openPage(bridge, {
    recordTexts: false,
    storage: {
      "lumarko-effect-presets-v1": JSON.stringify([preset]),
      "lumarko-effect-placeholders-removed-v1": "1", "lumarko-mp4-effect-added": "1", "lumarko-m4a-effect-added": "1",
    },
  });
  const { page } = ui;
  await settleStart(ui, bridge);
  await dismissMessages(page);
  const noCache = async (p) => {
    const cdp = await ui.context.newCDPSession(p);
    await cdp.send("Network.enable");
    await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  };
  await noCache(page);

  // 1. First picture of the show.
  await page.locator(`[data-collection-id="${collection}"]`).first().click();
  await page.keyboard.press("e");
  await page.locator(".slideshow-workspace").waitFor({ timeout: 60000 });
  const paintMs = [];
  let url = "";
  await startTrace(ui);
  for (let i = 0; i < rounds; i++) {
    // The clock starts when the click reaches the page, and the page watches for the picture from
    // then on, as the bare page does in the page: Playwright's actionability checks and round
    // trips before and after the click are the driver's, not ours.
    await page.evaluate(() => {
      window.__showPainted = new Promise((done) => {
        document.addEventListener("click", (e) => {
          const clickAt = e.timeStamp;
          // The picture is watched from the moment its element is inserted, through its decode
          // promise, as the bare page watches its own: polling each frame would add up to a frame.
          const paintedAfter = (img) =>
            img.decode().then(() => requestAnimationFrame(() => done(performance.now() - clickAt)), () => setTimeout(look, 0));
          const look = () => {
            const img = document.querySelector(".slideshow-player-current");
            if (!img) return false;
            paintedAfter(img);
            return true;
          };
          if (look()) return;
          const seen = new MutationObserver(() => look() && seen.disconnect());
          seen.observe(document.body, { subtree: true, childList: true });
        }, { capture: true, once: true });
      });
    });
    // The first start may wait while the workspace decodes its cards on a busy machine.
    const start = page.getByRole("button", { name: "Diaschau starten" });
    await start.waitFor({ timeout: 300000 });
    await until(() => start.isEnabled(), { timeout: 300000, what: "the start button" });
    await clickAtFrameStart(page, "Diaschau starten");
    paintMs.push(await page.evaluate(() => window.__showPainted));
    url = await page.locator(".slideshow-player-current").getAttribute("src");
    await page.keyboard.press("Escape");
    await page.locator(".slideshow-workspace").waitFor();
  }
  await stopTrace(ui, 10);
  const bare = await ui.context.newPage();
  await noCache(bare);
  await bare.goto(`${bridge.origin}/index.html?bench=1`);
  // The bare page's clock starts as ours does: at a click's arrival, so both include the click's
  // way into the page.
  const bareMs = [];
  for (let i = 0; i < rounds; i++) {
    await bare.evaluate((src) => {
      const button = document.createElement("button");
      button.id = "bench-show";
      button.textContent = "Bild";
      document.body.replaceChildren(button);
      window.__barePainted = new Promise((done) => {
        button.addEventListener("click", (e) => {
          const clickAt = e.timeStamp;
          const img = new Image();
          img.src = src;
          document.body.replaceChildren(img);
          img.decode().then(() => requestAnimationFrame(() => done(performance.now() - clickAt)));
        }, { once: true });
      });
    }, url);
    await clickAtFrameStart(bare, "Bild");
    bareMs.push(await bare.evaluate(() => window.__barePainted));
  }
  await bare.close();

  // 2. The scale preset over the effect folder, then the same calls in a row.
  await page.keyboard.press("o");
  await page.locator(".slideshow-workspace").waitFor({ state: "detached" });
  await page.evaluate(() => {
    const d = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
    Object.defineProperty(HTMLTextAreaElement.prototype, "value", {
      configurable: true,
      get() {
        return d.get.call(this);
      },
      set(v) {
        if (this.classList.contains("status-detail") && /^Effekt „Bench“/.test(v)) window.__effectDone = performance.now();
        d.set.call(this, v);
      },
    });
  });
  // Both runs start with the core's background passes (previews and analyses of the show's and
  // the last run's new pictures) at rest, so neither pays for the other's leftovers.
  const passesAtRest = () =>
    until(() => page.evaluate(async () => {
      const h = window.webkit.messageHandlers.lumarko;
      for (const cmd of ["thumbnail_progress", "analysis_progress"]) {
        const r = JSON.parse(await h.postMessage({ cmd, args: {} }));
        if (!r.ok || r.reply?.running) return null;
      }
      return true;
    }), { timeout: 900000, every: 250, what: "the background passes at rest" });
  // The core's first scale calls after its start are slower whoever sends them; a few on the
  // show's pictures (outside the effect's folder) warm it for both runs alike.
  await page.evaluate(async (ids) => {
    for (const id of ids) await window.webkit.messageHandlers.lumarko.postMessage({ cmd: "scale_image_asset", args: { assetId: id, width: 800, height: 600 } });
  }, showIds.slice(0, 10));
  // The core's scaling speed drifts by several per cent between runs of a few seconds, so the
  // effect and the calls in a row take turns and each side takes its median.
  const effectRuns = [];
  const peerRuns = [];
  for (let round = 0; round < effectRounds; round++) {
    await passesAtRest();
    await page.locator(`[data-collection-id="${fxCollections[round]}"]`).first().click();
    await page.locator(".toolbar", { hasText: `Effekt ${round + 1}` }).first().waitFor();
    await page.locator(".asset-card").first().waitFor();
    await page.locator(".grid-viewport").focus();
    await page.keyboard.press("Control+a");
    await until(() => page.evaluate((n) => document.querySelector(".selection-status")?.textContent === `Auswahl: ${n}`, effectCount), { what: "selection" });
    await page.evaluate(() => { window.__effectDone = null; });
    const t0 = await page.evaluate(() => performance.now());
    await page.keyboard.press("Control+7");
    await until(() => page.evaluate(() => window.__effectDone ?? null), { timeout: 900000, what: "effect run" });
    effectRuns.push((await page.evaluate(() => window.__effectDone)) - t0);
    await passesAtRest();
    peerRuns.push(await page.evaluate(async (ids) => {
      const t = performance.now();
      for (const id of ids) await window.webkit.messageHandlers.lumarko.postMessage({ cmd: "scale_image_asset", args: { assetId: id, width: 800, height: 600 } });
      return performance.now() - t;
    }, fxIds[round]));
  }
  const effectMs = median(effectRuns);
  const peerMs = median(peerRuns);

  const paint = median(paintMs);
  const peer = median(bareMs);
  console.log(`Diaschau starten → erstes Bild gemalt (${showCount} × 24 MP): ${paint.toFixed(0)} ms (Ziel ≤ ${paintTargetMs} ms)`);
  console.log(`nackte Seite, gleiche Adresse: ${peer.toFixed(0)} ms · Verhältnis ${(paint / peer).toFixed(2)} (Ziel ≤ ${paintRatioTarget})`);
  console.log(`Skalier-Effekt über ${effectCount} Bilder (Median aus ${effectRounds}): ${effectMs.toFixed(0)} ms; dieselben scale_image_asset nacheinander: ${peerMs.toFixed(0)} ms · Verhältnis ${(effectMs / peerMs).toFixed(2)} (Ziel ≤ ${effectRatioTarget})`);
  console.log(`Starts Diaschau / nackte Seite: ${paintMs.map((x) => x.toFixed(0)).join(" ")} / ${bareMs.map((x) => x.toFixed(0)).join(" ")} ms`);
  console.log(`Durchgänge Effekt / nacheinander: ${effectRuns.map((e, k) => `${e.toFixed(0)} / ${peerRuns[k].toFixed(0)}`).join(", ")} ms`);
  process.exitCode = paint <= paintTargetMs && paint / peer <= paintRatioTarget && effectMs / peerMs <= effectRatioTarget ? 0 : 1;
} finally {
  await ui?.close().catch(() => {});
  bridge?.stop();
  home.cleanup();
}
