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
        img.decode().then(() => requestAnimationFrame(() => done(performance.now())), () => requestAnimationFrame(wait));
      };
      wait();
    }));
  // The bare page: a plain file of the bridge (its style sheet, so no interface runs there) in the
  // same browser that paints the same address (with a fresh revision) the same way; its rounds
  // alternate with the viewer's so both meet the same load.
  const bare = await ui.context.newPage();
  await bare.goto(await page.evaluate(() => document.querySelector('link[rel="stylesheet"]').href));
  const paintBare = (src) =>
    bare.evaluate((src) => new Promise((done) => {
      const t0 = performance.now();
      const img = new Image();
      img.src = src;
      document.body.replaceChildren(img);
      img.decode().then(() => requestAnimationFrame(() => done(performance.now() - t0)), () => done(NaN));
    }), src);

  const openMs = [];
  const nextMs = [];
  const bareMs = [];
  for (let i = 0; i < rounds; i++) {
    await page.bringToFront();
    await page.locator('.asset-card[data-index="0"]').click();
    await page.locator(".grid-viewport").focus();
    const t0 = await page.evaluate(() => performance.now());
    await page.keyboard.press("Space");
    openMs.push((await painted()) - t0);
    const url = await page.locator(".viewer-image").getAttribute("src");
    // Let the preload of the neighbour finish before stepping.
    await new Promise((r) => setTimeout(r, 1500));
    const t1 = await page.evaluate(() => performance.now());
    await page.keyboard.press("ArrowRight");
    await page.locator(".viewer-position", { hasText: "2 / 2" }).waitFor();
    nextMs.push((await painted()) - t1);
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    await bare.bringToFront();
    bareMs.push(await paintBare(url.replace(/revision=\d+/, `revision=${Date.now()}`)));
  }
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
