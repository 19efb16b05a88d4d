// Keys under a message, samples while stepping, and what the cards show, against the real core:
// a message over the viewer takes the arrows, the audio editor plays a sample at every step,
// a two-hour video reads 2:00:00 and derived files keep the end of their names visible.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
// The last one's end is wider than twelve average letters.
const derived = ["Radtour VP9 lang am Fluss entlang.01_B01.mp4", "Radtour VP9 lang am Fluss entlang.01_B02.mp4", "Bergtour MWMWMWMW.mp4"];

describe("dialog keys, samples and cards", () => {
  let home, bridge, ui, page;
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: name }) }).first();
  const position = () => page.locator(".viewer-position").innerText();

  before(async () => {
    home = freshHome();
    const filme = join(home.env.HOME, "Filme");
    mkdirSync(filme);
    const clip = (name) => ff("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", join(filme, name));
    clip("erst.mp4");
    ff("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "mpeg1video", join(filme, "alt.mpg"));
    clip("dritt.mp4");
    for (const n of derived) clip(n);
    // Two hours at one tiny frame a second.
    ff("-f", "lavfi", "-i", "color=c=blue:size=32x32:rate=1", "-t", "7200", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
      join(filme, "Lang.mkv"));
    ff("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "8", "-c:a", "pcm_s16le", join(filme, "ton.wav"));
    // Newest first: erst, alt.mpg, dritt, then the rest.
    const now = Date.now() / 1000;
    ["erst.mp4", "alt.mpg", "dritt.mp4", ...derived, "Lang.mkv", "ton.wav"].forEach((n, i) => utimesSync(join(filme, n), now - 100 - i * 60, now - 100 - i * 60));
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(filme);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await page.locator(".status-count", { hasText: "Gesamt: 8" }).waitFor({ timeout: 30000 });
    await expectNoMessage(page);
  });

  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("a message or the preferences over the viewer take the arrows; Escape closes the message, not the viewer", async () => {
    await card("erst.mp4").dblclick();
    await page.locator(".viewer video").waitFor();
    await page.locator(".viewer-position", { hasText: "1 / 8" }).waitFor();
    await page.keyboard.press("ArrowRight");
    const message = page.getByRole("dialog", { name: "Meldung" });
    await message.waitFor();
    assert.equal(await message.locator("textarea").inputValue(), "Das Format mpg kann nicht dargestellt werden.");
    const settled = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    for (const key of ["ArrowRight", "ArrowLeft", "ArrowRight"]) await page.keyboard.press(key);
    await settled();
    assert.equal(await position(), "1 / 8");
    assert.equal(await message.count(), 1);
    assert.match(decodeURIComponent(await page.locator(".viewer video").getAttribute("src")), /erst\.mp4/);
    await page.screenshot({ path: artifact("viewer-message-keys") });
    await page.keyboard.press("Escape");
    await message.waitFor({ state: "detached" });
    assert.equal(await page.locator(".viewer").count(), 1, "Escape closed the message, not the viewer");

    // The preferences over the viewer keep the arrows too.
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    await card("dritt.mp4").dblclick();
    await page.locator(".viewer-position", { hasText: "3 / 8" }).waitFor();
    await bridge.menu("open_preferences");
    const prefs = page.getByRole("dialog", { name: "Voreinstellungen" });
    await prefs.waitFor();
    for (const key of ["ArrowRight", "ArrowRight", "ArrowLeft"]) await page.keyboard.press(key);
    await settled();
    assert.equal(await position(), "3 / 8");
    assert.equal(await page.getByRole("dialog", { name: "Meldung" }).count(), 0);
    await page.screenshot({ path: artifact("viewer-preferences-keys") });
    await page.keyboard.press("Escape");
    await prefs.waitFor({ state: "detached" });
    await page.keyboard.press("ArrowRight");
    await page.locator(".viewer-position", { hasText: "4 / 8" }).waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
  });

  it("stepping through the audio editor every 0.4 s plays a sample at each step", async () => {
    await card("ton.wav").dblclick();
    await page.locator('.viewer[aria-label="ton.wav"]').waitFor();
    await page.keyboard.press("Control+Shift+A");
    const editor = page.locator("section.audio-trim");
    await editor.locator("svg.audio-waveform").waitFor({ timeout: 30000 });
    // Count the sample buffers the editor starts and those cut before they had played through.
    await page.evaluate(() => {
      window.__samples = { started: 0, cut: 0 };
      const start = AudioBufferSourceNode.prototype.start;
      const stop = AudioBufferSourceNode.prototype.stop;
      AudioBufferSourceNode.prototype.start = function (...a) {
        window.__samples.started++;
        this.__at = this.context.currentTime;
        this.addEventListener("ended", () => (this.__ended = true));
        return start.apply(this, a);
      };
      AudioBufferSourceNode.prototype.stop = function (...a) {
        if (!this.__ended && this.context.currentTime - this.__at < this.buffer.duration - 0.01)
          window.__samples.cut++, (window.__cuts ??= []).push([this.context.currentTime, this.__at, this.context.state]);
        return stop.apply(this, a);
      };
    });
    // Whichever player holds the file (the editor's own or the list player) rests while stepping.
    const paused = () => page.evaluate(() => [...document.querySelectorAll("audio")].every((a) => a.paused));
    if (!(await paused())) await page.keyboard.press("Space");
    await until(paused, { what: "the players paused" });
    await page.locator("svg.audio-waveform").focus();
    const steps = 6;
    for (let i = 0; i < steps; i++) {
      await page.keyboard.press("ArrowRight");
      await new Promise((r) => setTimeout(r, 400));
    }
    await until(() => page.evaluate((n) => window.__samples.started >= n, steps), { what: "a sample for every step" });
    const samples = await page.evaluate(() => window.__samples);
    const cuts = JSON.stringify(await page.evaluate(() => window.__cuts ?? []));
    const asked = (await bridge.timeline()).filter((e) => e.cmd === "audio_preview_samples").map((e) => e.args.time);
    const last = asked.slice(-steps);
    assert.equal(last.length, steps);
    last.slice(1).forEach((t, i) => assert.ok(Math.abs(t - last[i] - 0.1) < 1e-6, `steps of 0.1 s: ${last}`));
    assert.deepEqual(samples, { started: steps, cut: 0 }, `every step played its sample through; cut at [context time, start, state]: ${cuts}`);
    await page.screenshot({ path: artifact("editor-audio-steps") });
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
  });

  it("a two-hour video reads 2:00:00 and derived cards keep the end of their names", async () => {
    assert.match(await card("Lang.mkv").locator(".asset-detail").innerText(), /^2:00:00 · 32 × 32 · /);
    for (const name of derived) {
      const c = card(name);
      assert.equal(await c.locator(".asset-name").innerText(), name, "the name reads as one line");
      assert.equal(await c.locator(".asset-name-tail").textContent(), name.slice(-12));
      // The end is shown whole, the cut falls before it.
      const shown = await c.evaluate((el) => {
        const box = el.querySelector(".asset-name").getBoundingClientRect();
        const t = el.querySelector(".asset-name-tail").getBoundingClientRect();
        const head = el.querySelector(".asset-name-head");
        return { inside: t.right <= box.right + 0.5 && t.left >= box.left, cut: head.scrollWidth > head.clientWidth };
      });
      assert.deepEqual(shown, { inside: true, cut: true });
    }
    await card(derived[0]).scrollIntoViewIfNeeded();
    await page.screenshot({ path: artifact("cards-derived-names") });
  });
});
