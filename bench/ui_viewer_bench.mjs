// Viewer benchmark, run by hand: the page in headless Chromium against the real core. Space on a
// 24 MP JPEG until the picture is painted (decode() resolved, the next frame drawn), against a
// bare page in the same browser painting the same file from the same media address; ArrowRight
// to a preloaded neighbour until it is painted.
//   node bench/ui_viewer_bench.mjs [build-dir]
import { execFileSync } from "node:child_process";
import { mkdirSync, utimesSync } from "node:fs";
import { join } from "node:path";

const root = new URL("..", import.meta.url).pathname;
const build = process.argv[2] ?? process.env.LUMARKO_BUILD ?? join(root, "build");
process.env.LUMARKO_BUILD = build;
const { freshHome, openPage, settleStart, startBridge, until, dismissMessages } = await import("../tests/ui/harness.mjs");

const openTargetMs = 300;
const ratioTarget = 1.3;
const nextTargetMs = 100;
const rounds = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const home = freshHome();
let bridge, ui;
try {
  const folder = join(home.env.HOME, "Gross");
  mkdirSync(folder);
  // 6000 × 4000 = 24 MP, two of them so the second one is the preloaded neighbour.
  for (const [i, n] of ["a.jpg", "b.jpg"].entries()) {
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=6000x4000`, "-frames:v", "1", "-q:v", "3", join(folder, n)]);
    const t = Date.now() / 1000 - i * 60;
    utimesSync(join(folder, n), t, t);
  }
  bridge = await startBridge(home);
  ui = await openPage(bridge, { recordTexts: false });
  const { page } = ui;
  await settleStart(ui, bridge);
  await bridge.dialogAnswer(folder);
  await page.locator(".empty-state button").click();
  await page.locator(".asset-card").nth(1).waitFor({ timeout: 120000 });
  await new Promise((r) => setTimeout(r, 3000));
  await dismissMessages(page);

  const painted = () =>
    page.evaluate(() => new Promise((done) => {
      const wait = () => {
        const img = document.querySelector(".viewer-image");
        if (!img || !img.complete || !img.naturalWidth) return requestAnimationFrame(wait);
        img.decode().then(() => {
          window.__probe.decoded = performance.now();
          requestAnimationFrame(() => done(performance.now()));
        }, () => requestAnimationFrame(wait));
      };
      wait();
    }));
  // Where a step's time goes: the command round trips, the viewer's image element and its address,
  // the file's fetch (resource timing), its load event and decode(), all from the key press.
  const probe = () =>
    page.evaluate(() => {
      performance.setResourceTimingBufferSize(100000);
      performance.clearResourceTimings();
      const p = { key: performance.now(), cmds: [] };
      window.__probe = p;
      const handler = window.webkit.messageHandlers.lumarko;
      if (!handler.__timed) {
        const post = handler.postMessage;
        handler.postMessage = async (m) => {
          const c = { cmd: m.cmd, sent: performance.now() };
          window.__probe?.cmds.push(c);
          const r = await post(m);
          c.replied = performance.now();
          return r;
        };
        handler.__timed = true;
      }
      const seen = () => {
        const img = document.querySelector(".viewer-image");
        if (document.querySelector(".viewer") && p.viewer === undefined) p.viewer = performance.now();
        const src = img?.getAttribute("src");
        if (src && src !== p.url) {
          p.url = src;
          p.src = performance.now();
          img.addEventListener("load", () => (p.load = performance.now()), { once: true });
        }
      };
      p.observer = new MutationObserver(seen);
      p.observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
    });
  const breakdown = () =>
    page.evaluate(() => {
      const p = window.__probe;
      p.observer.disconnect();
      const at = (t) => (t === undefined ? "–" : (t - p.key).toFixed(0));
      const res = performance.getEntriesByName(new URL(p.url, location.href).href).at(-1);
      const cmds = p.cmds.filter((c) => c.cmd === "list_assets").map((c) => `${at(c.sent)}→${at(c.replied)}`).join(",");
      return `list_assets ${cmds || "–"} · Viewer ${at(p.viewer)} · src ${at(p.src)} · Abruf ${res ? `${at(res.startTime)}→${at(res.responseEnd)}` : "aus dem Speicher"} · load ${at(p.load)} · decode ${at(p.decoded)}`;
    });
  // The bare page: a plain file of the bridge (its style sheet, so no interface runs there) in the
  // same browser that paints the same address (with a fresh revision) the same way; its rounds
  // alternate with the viewer's so both meet the same load.
  const bare = await ui.context.newPage();
  await bare.goto(await page.evaluate(() => document.querySelector('link[rel="stylesheet"]').href));
  const paintBare = (src) =>
    bare.evaluate((src) => new Promise((done) => {
      const t0 = performance.now();
      const img = new Image();
      let load;
      img.onload = () => (load = performance.now() - t0);
      img.src = src;
      document.body.replaceChildren(img);
      img.decode().then(() => {
        const decoded = performance.now() - t0;
        requestAnimationFrame(() => {
          const res = performance.getEntriesByName(src).at(-1);
          const fetch = res ? `${(res.startTime - t0).toFixed(0)}→${(res.responseEnd - t0).toFixed(0)}` : "–";
          done({ ms: performance.now() - t0, parts: `Abruf ${fetch} · load ${load?.toFixed(0) ?? "–"} · decode ${decoded.toFixed(0)}` });
        });
      }, () => done({ ms: NaN, parts: "Fehler" }));
    }), src);

  const openMs = [];
  const nextMs = [];
  const bareMs = [];
  // LUMARKO_BENCH_TRACE=<file>: a Chromium trace of the third round (both pages).
  const traceFile = process.env.LUMARKO_BENCH_TRACE;
  const traceCategories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame",
    "blink", "cc", "loading", "netlog", "toplevel", "v8.execute", "blink.user_timing", "disabled-by-default-cc.debug.scheduler"];
  for (let i = 0; i < rounds; i++) {
    if (traceFile && i === 2) await ui.browser.startTracing(page, { path: traceFile, categories: traceCategories });
    await page.bringToFront();
    await page.locator('.asset-card[data-index="0"]').click();
    await page.locator(".grid-viewport").focus();
    await probe();
    const t0 = await page.evaluate(() => window.__probe.key);
    await page.keyboard.press("Space");
    openMs.push((await painted()) - t0);
    const openParts = await breakdown();
    const url = await page.locator(".viewer-image").getAttribute("src");
    // The neighbour counts as preloaded once the viewer has drawn it behind its picture (its decode
    // at the shown size) and its full decode has ended: a decode() of the same address joins that
    // decode or finds it done.
    const waitMs = await page.evaluate(() => new Promise((done) => {
      const t = performance.now();
      const poll = () => {
        const drawn = document.querySelector('.viewer-ahead img[src*="b.jpg"]');
        if (!drawn) return performance.now() - t > 30000 ? done(NaN) : setTimeout(poll, 20);
        const full = () => {
          const img = new Image();
          img.src = drawn.src;
          img.decode().then(() => done(performance.now() - t), () => done(NaN));
        };
        const frames = (n) => (n === 0 ? full() : requestAnimationFrame(() => frames(n - 1)));
        frames(3);
      };
      poll();
    }));
    console.log(`Runde ${i + 1} Nachbar vorgeladen nach ${waitMs.toFixed(0)} ms`);
    await new Promise((r) => setTimeout(r, 300));
    await probe();
    const t1 = await page.evaluate(() => window.__probe.key);
    await page.keyboard.press("ArrowRight");
    await page.locator(".viewer-position", { hasText: "2 / 2" }).waitFor();
    nextMs.push((await painted()) - t1);
    console.log(`Runde ${i + 1} Leertaste: ${openParts}`);
    console.log(`Runde ${i + 1} Pfeil rechts: ${await breakdown()}`);
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    await bare.bringToFront();
    const b = await paintBare(url.replace(/revision=\d+/, `revision=${Date.now()}`));
    bareMs.push(b.ms);
    console.log(`Runde ${i + 1} nackt: ${b.parts}`);
    if (traceFile && i === 2) await ui.browser.stopTracing();
  }
  // The media server alone (curl on loopback, a fresh revision each time): first byte and whole file.
  const lastUrl = await bare.evaluate(() => document.querySelector("img")?.src ?? "");
  const served = [];
  for (let i = 0; i < 5; i++) {
    const u = lastUrl.replace(/revision=\d+/, `revision=${Date.now()}`);
    const [first, total] = execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{time_starttransfer} %{time_total}", u], { encoding: "utf8" }).split(" ").map(Number);
    served.push([first * 1000, total * 1000]);
  }
  const head = execFileSync("curl", ["-s", "-I", lastUrl], { encoding: "utf8" }).split("\r\n").filter((l) => /^(HTTP|Content-Length|Connection|Cache-Control|Accept-Ranges)/i.test(l)).join(" · ");
  console.log(`Medienserver (curl): erstes Byte ${median(served.map((x) => x[0])).toFixed(1)} ms, ganze Datei ${median(served.map((x) => x[1])).toFixed(1)} ms; ${head}`);
  const open = median(openMs);
  const peer = median(bareMs);
  const next = median(nextMs);
  console.log(`Runden: ${rounds}; Leertaste ${openMs.map((x) => x.toFixed(0)).join(" ")}; nackt ${bareMs.map((x) => x.toFixed(0)).join(" ")}; Pfeil rechts ${nextMs.map((x) => x.toFixed(0)).join(" ")} ms`);
  console.log(`Leertaste → Bild gemalt: ${open.toFixed(0)} ms (Ziel ≤ ${openTargetMs} ms)`);
  console.log(`nackte Seite, gleiche Adresse: ${peer.toFixed(0)} ms · Verhältnis ${(open / peer).toFixed(2)} (Ziel ≤ ${ratioTarget})`);
  console.log(`Pfeil rechts → vorgeladener Nachbar gemalt: ${next.toFixed(0)} ms (Ziel ≤ ${nextTargetMs} ms)`);
  process.exitCode = open <= openTargetMs && open / peer <= ratioTarget && next <= nextTargetMs ? 0 : 1;
} finally {
  await ui?.close().catch(() => {});
  bridge?.stop();
  home.cleanup();
}
