// The list player on files that cannot really be played, against the real core and media server:
// a WAV of a thousand bytes, an MP3 cut after its first frames and one holding no audio at all.
// Each is named in the status line; the list goes on past those that "end" at once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

describe("list player failures", () => {
  let home, bridge, ui, page, musik;
  const order = ["a_gut.mp3", "b_kurz.wav", "c_schnitt.mp3", "d_leer.mp3", "e_gut.mp3"];
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
  const statuses = () => page.evaluate(() => window.__statuses ?? []);
  const playing = () => page.evaluate(() => {
    const a = [...document.querySelectorAll("audio.grid-audio-player")].find((e) => !e.paused) ?? null;
    return a ? { time: a.currentTime, src: decodeURIComponent(a.src) } : null;
  });

  before(async () => {
    home = freshHome();
    musik = join(home.env.HOME, "Musik");
    mkdirSync(musik);
    for (const [n, f] of [["a_gut.mp3", 330], ["e_gut.mp3", 550]])
      ff("-f", "lavfi", "-i", `sine=frequency=${f}:sample_rate=44100`, "-t", "4", "-c:a", "libmp3lame", join(musik, n));
    ff("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "5", "-c:a", "pcm_s16le", join(home.dir, "ganz.wav"));
    writeFileSync(join(musik, "b_kurz.wav"), readFileSync(join(home.dir, "ganz.wav")).subarray(0, 1000));
    // Its header still claims the whole 20 s.
    ff("-f", "lavfi", "-i", "sine=frequency=440", "-t", "20", "-c:a", "libmp3lame", join(home.dir, "ganz.mp3"));
    writeFileSync(join(musik, "c_schnitt.mp3"), readFileSync(join(home.dir, "ganz.mp3")).subarray(0, 3000));
    writeFileSync(join(musik, "d_leer.mp3"), Buffer.alloc(4096, 0x55));
    const now = Date.now() / 1000;
    order.forEach((n, i) => utimesSync(join(musik, n), now - 100 - i * 60, now - 100 - i * 60));
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(musik);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await page.locator(".status-count", { hasText: "Gesamt: 5" }).waitFor({ timeout: 30000 });
    await expectNoMessage(page);
    // Every status text, also those a later one replaced at once.
    await page.evaluate(() => {
      const d = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
      Object.defineProperty(HTMLTextAreaElement.prototype, "value", {
        configurable: true,
        get() {
          return d.get.call(this);
        },
        set(v) {
          if (this.classList.contains("status-detail") && v) (window.__statuses ??= []).push(v);
          d.set.call(this, v);
        },
      });
    });
    await card("a_gut.mp3").waitFor();
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("names each file it cannot play and goes on past those that end at once", async () => {
    assert.deepEqual(await page.locator(".asset-name").allInnerTexts(), order);
    await card("b_kurz.wav").locator(".audio-play-toggle").click();
    const said = [
      "Diese Audiodatei kann nicht wiedergegeben werden: „b_kurz.wav“ enthält nur 0,01 s Ton.",
      /^Diese Audiodatei kann nicht vollständig wiedergegeben werden: „c_schnitt\.mp3“ endet nach 0(,\d+)? s von 20 s\.$/,
      "Diese Audiodatei kann nicht wiedergegeben werden: „d_leer.mp3“",
    ];
    await until(async () => (await statuses()).length >= 3, { timeout: 30000, what: "three failures" }).catch(async (e) => {
      console.log("statuses:", await statuses());
      throw e;
    });
    const seen = await statuses();
    assert.equal(seen.length, 3, JSON.stringify(seen));
    assert.equal(seen[0], said[0]);
    assert.match(seen[1], said[1]);
    assert.equal(seen[2], said[2]);
    // The failed files are marked; the list stops at the one that does not load at all.
    for (const n of ["b_kurz.wav", "c_schnitt.mp3", "d_leer.mp3"])
      await until(async () => (await card(n).getAttribute("class")).includes("missing-asset"), { what: `${n} marked` });
    assert.equal(await playing(), null);
    await page.screenshot({ path: artifact("list-player-failures") });

    // A sound file plays without a word.
    await card("e_gut.mp3").locator(".audio-play-toggle").click();
    await until(async () => ((await playing())?.time ?? 0) > 0.3, { what: "e_gut.mp3 playing" });
    assert.match((await playing()).src, /e_gut\.mp3/);
    assert.equal((await statuses()).length, 3);
  });
});
