// The list player's party modes in Chromium against the real core and media server: a 5.1 FLAC
// and an MP3 (a tone between a 2-s lead-in and a 4-s lead-out silence) pass into each other in
// "crossfade", "cut" and "dip", after skips by Strg+→ towards the first one's end and after skips
// in quick succession across it into the second one (in "crossfade" on across the second one's end
// into a third, whose 4-s lead-in is skipped as well). Without a sound sink here the page's own
// elements are followed: which track each holds, where it is, whether it plays and its volume (no
// loudness gain is analysed, so the volume is the fade's envelope).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const tone = (f, out, ...args) =>
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${f}:sample_rate=48000:duration=20`, ...args, out]);
// Where each track's tone sounds, between its silences.
const sound = { a: { from: 2, to: 22 }, b: { from: 2, to: 22 }, c: { from: 4, to: 24 } };

describe("list player party modes", () => {
  let home, bridge, ui, page;
  const names = { a: "a_Sonne.flac", b: "b_Regen.mp3", c: "c_Wind.m4a" };
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: name }) });

  before(async () => {
    home = freshHome();
    const musik = join(home.env.HOME, "Musik");
    mkdirSync(musik);
    const pad = "adelay=2s:all=1,apad=pad_dur=4";
    tone(440, join(musik, names.a), "-af", `${pad},pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0`, "-c:a", "flac");
    tone(660, join(musik, names.b), "-af", pad, "-c:a", "libmp3lame", "-b:a", "128k");
    tone(440, join(musik, names.c), "-af", "adelay=4s:all=1,apad=pad_dur=4", "-c:a", "aac", "-b:a", "128k");
    const now = Date.now() / 1000;
    Object.values(names).forEach((n, i) => utimesSync(join(musik, n), now - 100 - i * 60, now - 100 - i * 60));
    bridge = await startBridge(home);
    ui = await openPage(bridge, { storage: { "lumarko-media-seek-seconds": "5" } });
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(musik);
    await page.locator(".empty-state button").click();
    await page.locator(".status-count", { hasText: "Gesamt: 3" }).waitFor({ timeout: 60000 });
    await card(names.c).waitFor();
    await expectNoMessage(page);
    // Every 50 ms: per element the track it holds ("a", "b" or "-"), its position, volume and whether it plays.
    await page.evaluate((n) => {
      window.__party = [];
      setInterval(() => {
        const els = [...document.querySelectorAll("audio.grid-audio-player")].map((e) => {
          const src = decodeURIComponent(e.getAttribute("src") ?? "");
          const who = Object.keys(n).find((k) => src.includes(n[k])) ?? "-";
          return { n: who, pos: e.currentTime, vol: e.volume, on: !e.paused && !e.ended };
        });
        window.__party.push({ t: performance.now(), els });
      }, 50);
    }, names);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  const playing = (who) => page.evaluate((w) => window.__party.at(-1)?.els.find((e) => e.n === w && e.on) ?? null, who);

  /** One passage: the mode set by its button, the first track started from its card, the skips until `to` plays, the samples. */
  async function passage(mode, kind, to = "b") {
    for (const b of await page.locator('.audio-play-toggle[title="Anhalten"]').all()) await b.click();
    await until(async () => !(await page.evaluate(() => window.__party.at(-1)?.els.some((e) => e.on))), { what: "quiet" });
    for (let i = 0; i < 4 && !(await page.locator(`.party-mode-toggle.${mode}`).count()); i++) await page.locator(".party-mode-toggle").click();
    await page.locator(`.party-mode-toggle.${mode}`).waitFor();
    await page.evaluate(() => (window.__party.length = 0));
    await card(names.a).locator(".audio-play-toggle").click();
    await until(async () => ((await playing("a"))?.pos ?? 0) > 2.4, { what: `${mode}: ${names.a} past its lead-in` });
    await page.waitForTimeout(600);
    // Across the end in quick succession until the second track plays, and once more there; into
    // a third one only until it plays, so that its own start is seen.
    if (kind === "skips")
      for (let i = 0, over = false; i < 12 && !over; i++) {
        over = !!(await playing(to));
        if (over && to === "c") break;
        await page.keyboard.press("Control+ArrowRight", { delay: 100 });
      }
    else
      for (let i = 0; i < 4 && ((await playing("a"))?.pos ?? 99) < 13; i++) {
        await page.keyboard.press("Control+ArrowRight");
        await page.waitForTimeout(300);
      }
    // Until the track skipped to has played for 6 s.
    await until(
      () => page.evaluate((w) => {
        const s = window.__party;
        const first = s.findIndex((x) => x.els.some((e) => e.n === w && e.on));
        return first >= 0 && s.at(-1).t - s[first].t >= 6000;
      }, to),
      { timeout: 40000, what: `${mode}/${kind}: ${names[to]} playing on` },
    );
    const samples = await page.evaluate(() => window.__party.slice());
    const marked = await page.locator(".asset-card.missing-asset .asset-name").allInnerTexts();
    return { samples, marked };
  }

  // The samples at which a track sounds: it plays, within its tone, at no less than -60 dB.
  const heard = (x, who) => x.els.some((e) => e.n === who && e.on && e.vol >= 0.001 && e.pos >= sound[who].from && e.pos <= sound[who].to);
  const first = (s, pred) => s.find(pred)?.t ?? null;
  const last = (s, pred) => s.findLast(pred)?.t ?? null;
  /** The longest stretch (ms) from `from` to `to` in which neither track sounds. */
  function longestQuiet(s, from, to) {
    let worst = 0, since = null;
    for (const x of s.filter((y) => y.t >= from && y.t <= to)) {
      if (heard(x, "a") || heard(x, "b")) since = null;
      else worst = Math.max(worst, x.t - (since ??= x.t));
    }
    return worst;
  }
  /** Whether a track plays on: it sounds in nearly all of the last 4 s and moves 3 s. */
  function playsOn(s, who = "b") {
    const tail = s.filter((x) => x.t >= s.at(-1).t - 4000);
    const pos = tail.flatMap((x) => x.els.filter((e) => e.n === who && e.on).map((e) => e.pos));
    return tail.filter((x) => heard(x, who)).length / tail.length >= 0.95 && Math.max(...pos) - Math.min(...pos) >= 3;
  }

  it("cross-fades, cuts and dips between the tracks, also after skips across the end, and marks neither", async () => {
    const said = [];
    for (const mode of ["crossfade", "cut", "dip"]) {
      const { samples: s, marked } = await passage(mode, "play");
      const aFrom = first(s, (x) => heard(x, "a")), aTo = last(s, (x) => heard(x, "a")), bFrom = first(s, (x) => heard(x, "b"));
      assert.ok(aFrom !== null && aTo !== null && bFrom !== null, `${mode}: both tracks sounded`);
      // Between them: from the first's last sound before the second sets in (or 1 s before that) to
      // 2 s after it; the skips lie further back.
      const before = last(s, (x) => heard(x, "a") && x.t < bFrom) ?? aFrom;
      const quiet = longestQuiet(s, Math.min(before, bFrom - 1000), bFrom + 2000);
      said.push(`${mode}: a until ${Math.round(aTo - aFrom)} ms, b from ${Math.round(bFrom - aFrom)} ms, quiet ${Math.round(quiet)} ms`);
      assert.deepEqual(marked, [], `${mode}: marked unplayable`);
      assert.ok(playsOn(s), `${mode}: ${names.b} did not play on`);
      if (mode === "crossfade") {
        assert.ok(bFrom < aTo, `crossfade: no overlap (${said.at(-1)})`);
        assert.ok(quiet <= 500, `crossfade: ${said.at(-1)}`);
        // Both ways through the fade at once, on the equal-power curves.
        const both = s.filter((x) => heard(x, "a") && heard(x, "b"));
        assert.ok(both.some((x) => x.els.every((e) => e.vol > 0.2 && e.vol < 0.98)), `crossfade: no sample in the middle of the fade`);
      }
      if (mode === "cut") assert.ok(bFrom - aTo < 500, `cut: ${said.at(-1)}`);
      if (mode === "dip") {
        // Each envelope takes about 3 s from full to nothing, and back for the next track.
        const vol = (x, who) => x.els.find((e) => e.n === who && e.on)?.vol;
        const outFrom = last(s, (x) => vol(x, "a") >= 0.95 && x.t < aTo), outTo = first(s, (x) => vol(x, "a") <= 0.05 && x.t > outFrom);
        const inFrom = last(s, (x) => vol(x, "b") <= 0.05 && x.t < bFrom + 1000), inTo = first(s, (x) => vol(x, "b") >= 0.95 && x.t > inFrom);
        said.push(`dip: out ${Math.round(outTo - outFrom)} ms, in ${Math.round(inTo - inFrom)} ms`);
        for (const ms of [outTo - outFrom, inTo - inFrom]) assert.ok(ms >= 2200 && ms <= 3800, said.at(-1));
      }
      const to = mode === "crossfade" ? "c" : "b";
      const skipped = await passage(mode, "skips", to);
      assert.deepEqual(skipped.marked, [], `${mode} after skips: marked unplayable`);
      if (to === "c") {
        // Cross-faded in while the fade into the second one still ran: its lead-in is skipped too.
        const s = skipped.samples, on = first(s, (x) => x.els.some((e) => e.n === "c" && e.on)), sounds = first(s, (x) => heard(x, "c"));
        said.push(`crossfade after skips: ${names.c} sounds ${Math.round(sounds - on)} ms after it starts`);
        assert.ok(sounds - on <= 1500, said.at(-1));
      }
      assert.ok(playsOn(skipped.samples, to), `${mode} after skips: ${names[to]} did not play on`);
    }
    console.log(said.join("\n"));
    await page.screenshot({ path: artifact("list-player-party") });
    await expectNoMessage(page);
  });
});
