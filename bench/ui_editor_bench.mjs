// Editor and list player benchmark, run by hand: the page in headless Chromium against the real
// core. On a 60-minute MP3, 100 zoom and pan steps of the audio editor until the next frame,
// against a bare SVG in the same page drawing the same path; in list mode the gap from one
// track's `ended` to the next one's `playing`.
//   node bench/ui_editor_bench.mjs [build-dir]
import { execFileSync } from "node:child_process";
import { mkdirSync, utimesSync } from "node:fs";
import { join } from "node:path";

const root = new URL("..", import.meta.url).pathname;
const build = process.argv[2] ?? process.env.LUMARKO_BUILD ?? join(root, "build");
process.env.LUMARKO_BUILD = build;
const { freshHome, openPage, settleStart, startBridge, until, dismissMessages } = await import("../tests/ui/harness.mjs");

const stepTargetMs = 16;
const ratioTarget = 2;
const gapTargetMs = 150;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

const home = freshHome();
let bridge, ui;
try {
  const folder = join(home.env.HOME, "Musik");
  mkdirSync(folder);
  ff("-f", "lavfi", "-i", "sine=frequency=220:sample_rate=22050", "-t", "3600", "-c:a", "libmp3lame", "-b:a", "32k", join(folder, "lang.mp3"));
  for (const n of ["a.mp3", "b.mp3"]) ff("-f", "lavfi", "-i", "sine=frequency=440", "-t", "2", "-c:a", "libmp3lame", join(folder, n));
  const now = Date.now() / 1000;
  ["lang.mp3", "a.mp3", "b.mp3"].forEach((n, i) => utimesSync(join(folder, n), now - 100 - i * 60, now - 100 - i * 60));
  bridge = await startBridge(home);
  ui = await openPage(bridge, { storage: { "lumarko-party-mode": "run" } });
  const { page } = ui;
  await settleStart(ui, bridge);
  await bridge.dialogAnswer(folder);
  await page.locator(".empty-state button").click();
  await page.locator(".asset-card").nth(2).waitFor({ timeout: 120000 });
  await new Promise((r) => setTimeout(r, 3000));
  await dismissMessages(page);

  // The editor on the long track.
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: name }) }).first();
  await card("lang.mp3").locator(".asset-name").click();
  await page.locator(".grid-viewport").focus();
  await page.keyboard.press("Control+Shift+A");
  await page.locator("svg.audio-waveform path").waitFor({ timeout: 300000 });
  const strokes = await page.evaluate(() => (document.querySelector("svg.audio-waveform path").getAttribute("d").match(/M/g) ?? []).length);

  // One step: a zoom button or a pan position, timed until the frame after React drew it.
  const steps = await page.evaluate(async () => {
    const editor = document.querySelector(".audio-trim");
    const button = (label) => editor.querySelector(`button[aria-label='${label}']`);
    const pan = editor.querySelector(".audio-timeline-pan");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const times = [];
    const paths = [];
    for (let i = 0; i < 100; i++) {
      const t0 = performance.now();
      const phase = i % 10;
      if (phase < 4) button("Timeline vergrößern").click();
      else if (phase < 6) {
        setValue.call(pan, String(Number(pan.max) * ((i % 7) / 7)));
        pan.dispatchEvent(new Event("input", { bubbles: true }));
      } else button("Timeline verkleinern").click();
      times.push((await frame()) - t0);
      paths.push(editor.querySelector("svg.audio-waveform path").getAttribute("d"));
      await frame();
    }
    // The same paths on a bare SVG in the same page.
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 1600 240");
    svg.setAttribute("preserveAspectRatio", "none");
    svg.style.cssText = "position:fixed;left:0;top:0;width:1300px;height:160px;z-index:9999";
    const path = document.createElementNS(ns, "path");
    path.setAttribute("stroke", "#8cd4ed");
    path.setAttribute("fill", "none");
    svg.append(path);
    document.body.append(svg);
    const bare = [];
    for (const d of paths) {
      const t0 = performance.now();
      path.setAttribute("d", d);
      bare.push((await frame()) - t0);
      await frame();
    }
    svg.remove();
    return { times, bare };
  });
  await page.keyboard.press("Escape");
  await page.locator(".viewer").waitFor({ state: "detached" });

  // List mode: a.mp3 runs out into b.mp3.
  await page.evaluate(() => {
    window.__gap = { ended: null, playing: null };
    for (const el of document.querySelectorAll("audio.grid-audio-player")) {
      el.addEventListener("ended", () => (window.__gap.ended ??= performance.now()));
      el.addEventListener("playing", () => window.__gap.ended !== null && (window.__gap.playing ??= performance.now()));
    }
  });
  await card("a.mp3").locator(".audio-play-toggle").click();
  const gap = await until(() => page.evaluate(() => (window.__gap.playing !== null ? window.__gap.playing - window.__gap.ended : null)),
    { timeout: 30000, what: "the next track" });

  const step = median(steps.times);
  const peer = median(steps.bare);
  console.log(`Zeitleiste: ${strokes} Striche im ganzen Track`);
  console.log(`Zoom-/Verschiebeschritt bis zum nächsten Bild: ${step.toFixed(1)} ms (Median, Ziel ≤ ${stepTargetMs} ms)`);
  console.log(`nacktes SVG, gleiche Pfade: ${peer.toFixed(1)} ms · Verhältnis ${(step / peer).toFixed(2)} (Ziel ≤ ${ratioTarget})`);
  console.log(`Listenmodus, ended → playing: ${gap.toFixed(0)} ms (Ziel ≤ ${gapTargetMs} ms)`);
  process.exitCode = step <= stepTargetMs && step / peer <= ratioTarget && gap <= gapTargetMs ? 0 : 1;
} finally {
  await ui?.close().catch(() => {});
  bridge?.stop();
  home.cleanup();
}
