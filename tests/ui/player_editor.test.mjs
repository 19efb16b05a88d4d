// The list player and the cut editor against the real core: list playback with its toolbar
// buttons and party modes, the audio editor's markers, undo and region export, and the video
// editor's key-frame markers, re-encoding, cut plan and cancelled analyses.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");
const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

describe("list player and cut editor", () => {
  let home, bridge, ui, page, music, videos;
  const tracks = ["t1.mp3", "t2.mp3", "t3.mp3", "ton.wav"];
  const pictures = ["bild1.png", "bild2.png"];
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd);
  const status = () => page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: name }) }).first();
  const idOf = async (name) => Number(await card(name).getAttribute("data-asset-id"));
  const playing = () => page.evaluate(() => {
    const els = [...document.querySelectorAll("audio.grid-audio-player")];
    const a = els.find((e) => !e.paused) ?? null;
    return a ? { time: a.currentTime, src: decodeURIComponent(a.src) } : null;
  });
  const showFolder = async (name) => {
    await page.locator(".tree-row", { hasText: name }).first().click();
    await page.locator(".toolbar", { hasText: name }).first().waitFor();
  };
  const focusCard = async (name) => {
    await card(name).locator(".asset-name").click();
    await page.locator(".grid-viewport").focus();
  };
  const lastStatus = (text) => until(async () => (await status()).includes(text), { what: `status "${text}"` });

  before(async () => {
    home = freshHome();
    music = join(home.env.HOME, "Musik");
    videos = join(home.env.HOME, "Video");
    mkdirSync(music);
    mkdirSync(videos);
    for (const [i, n] of tracks.slice(0, 3).entries())
      ff("-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-f", "lavfi", "-i", `sine=frequency=${330 + i * 110}:sample_rate=44100`,
        "-filter_complex", "[0]atrim=0:1[a];[1]atrim=0:5[b];[0]atrim=0:2[c];[a][b][c]concat=n=3:v=0:a=1", "-c:a", "libmp3lame", join(music, n));
    ff("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "8", "-c:a", "pcm_s16le", join(music, "ton.wav"));
    ff("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "60",
      "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", join(videos, "clip.mp4"));
    ff("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", join(videos, "kurz.mp4"));
    for (const n of pictures) ff("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", join(videos, n));
    // Newest first: the grid lists them in this order.
    const now = Date.now() / 1000;
    tracks.forEach((n, i) => utimesSync(join(music, n), now - 100 - i * 60, now - 100 - i * 60));
    ["clip.mp4", pictures[0], "kurz.mp4", pictures[1]].forEach((n, i) => utimesSync(join(videos, n), now - 100 - i * 60, now - 100 - i * 60));
    bridge = await startBridge(home);
    // Held-back analysis replies leave time to close the video editor while they run.
    ui = await openPage(bridge, { delay: { audio_waveform: 800, video_keyframes: 800 } });
    page = ui.page;
    await settleStart(ui, bridge);
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    const imported = () => until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 180000, what: "import and thumbnails" });
    await bridge.dialogAnswer(music);
    await page.locator(".empty-state button").click();
    await page.locator(".status-count", { hasText: "Gesamt: 4" }).waitFor({ timeout: 60000 });
    await imported();
    await expectNoMessage(page);
    await bridge.clear();
    await bridge.dialogAnswer(videos);
    await page.getByRole("button", { name: "Ordner hinzufügen" }).click();
    await page.locator(".status-count", { hasText: "Gesamt: 8" }).waitFor({ timeout: 60000 });
    await imported();
    await expectNoMessage(page);
    await showFolder("Musik");
    await card("t1.mp3").waitFor();
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("plays the view as a list with its toolbar buttons and party modes", async () => {
    await bridge.clear();
    await card("t1.mp3").locator(".audio-play-toggle").click();
    await until(async () => (await calls("list_assets")).some((c) => c.args.offset === 0 && c.args.limit === 4), { what: "the queue listing" });
    const t1 = await idOf("t1.mp3");
    await until(async () => (await calls("cached_loudness_gain")).some((c) => c.args.assetId === t1), { what: "loudness gain" });
    await until(async () => ((await playing())?.time ?? 0) > 0.3, { what: "track 1 playing" });
    assert.match((await playing()).src, /t1\.mp3/);
    await until(async () => (await card("t1.mp3").getAttribute("class")).includes("audio-playing"), { what: "card playing" });
    assert.equal(await card("t1.mp3").locator(".audio-play-toggle").textContent(), "❚❚");
    await page.screenshot({ path: artifact("player-playing") });

    // Party modes and loudness: stored as they change.
    const party = page.locator(".party-mode-toggle");
    assert.equal(await party.getAttribute("aria-label"), "Tracks überblenden");
    const stored = (k) => page.evaluate((key) => localStorage.getItem(key), k);
    for (const [label, mode] of [["Normal abspielen", "run"], ["Stille abschneiden", "cut"], ["Blende in Stille", "dip"], ["Tracks überblenden", "crossfade"]]) {
      await party.click();
      assert.equal(await party.getAttribute("aria-label"), label);
      assert.equal(await stored("lumarko-party-mode"), mode);
    }
    await page.locator(".loudness-toggle").click();
    assert.equal(await stored("lumarko-loudness-playback"), "false");
    assert.equal(await page.locator(".loudness-toggle").getAttribute("aria-label"), "Lautheitsausgleich aus");
    await page.locator(".loudness-toggle").click();
    await party.click(); // run: the end of track 1 leads straight to track 2

    // The end of track 1 starts track 2.
    await page.evaluate(() => {
      const a = [...document.querySelectorAll("audio.grid-audio-player")].find((e) => !e.paused);
      a.currentTime = a.duration - 0.2;
    });
    await until(async () => /t2\.mp3/.test((await playing())?.src ?? ""), { what: "track 2 after track 1" });

    // The list ends after ton.wav.
    await page.locator(".grid-viewport").focus();
    await page.keyboard.press("Control+ArrowDown");
    await until(async () => /t3\.mp3/.test((await playing())?.src ?? ""), { what: "track 3" });
    await page.keyboard.press("Control+ArrowDown");
    await until(async () => /ton\.wav/.test((await playing())?.src ?? ""), { what: "ton.wav" });
    await page.keyboard.press("Control+ArrowDown");
    await lastStatus("Dies ist der letzte Track der Liste.");

    // Cut mode: track 2 starts behind its lead-in silence.
    await party.click();
    assert.equal(await party.getAttribute("aria-label"), "Stille abschneiden");
    const t2 = await idOf("t2.mp3");
    await card("t2.mp3").locator(".audio-play-toggle").click();
    await until(async () => {
      const p = await playing();
      return p && /t2\.mp3/.test(p.src) && p.time >= 0.9;
    }, { timeout: 20000, every: 50, what: "track 2 behind its lead-in" });
    // Its silence was asked once (ahead, for the cross-fade) and is kept for the page.
    assert.ok((await calls("party_silence")).some((c) => c.args.assetId === t2));
    await card("t2.mp3").locator(".audio-play-toggle").click();
    await until(async () => (await playing()) === null, { what: "paused" });
    // The remaining tests start from the plain mode.
    await party.click();
    await party.click();
    await party.click();
    assert.equal(await party.getAttribute("aria-label"), "Normal abspielen");
  });

  it("sets, keeps and undoes audio markers and exports one region beside the source", async () => {
    const tonId = await idOf("ton.wav");
    const before = sha(join(music, "ton.wav"));
    await bridge.clear();
    await focusCard("ton.wav");
    await page.keyboard.press("Space");
    await until(async () => /ton\.wav/.test((await playing())?.src ?? ""), { what: "ton.wav playing" });
    await page.keyboard.press("Control+Shift+A");
    const editor = page.locator("section.audio-trim[aria-label='Audio schneiden']");
    await editor.waitFor();
    await until(async () => (await calls("audio_waveform")).some((c) => c.args.assetId === tonId && c.args.requestId === undefined), { what: "audio_waveform" });
    await until(async () => (await calls("audio_marker_state")).some((c) => c.args.assetId === tonId), { what: "audio_marker_state" });
    const first = editor.getByRole("button", { name: "Bereich 1 · 0:00–0:08 · 8,000 s" });
    await first.waitFor();
    assert.equal(await first.getAttribute("aria-pressed"), "true");
    await page.keyboard.press("Space"); // pause the list player
    await until(async () => (await playing()) === null, { what: "paused in the editor" });

    const box = await editor.locator("svg.audio-waveform").boundingBox();
    await page.mouse.click(box.x + (box.width * 3) / 8, box.y + box.height / 2);
    await bridge.clear();
    await page.keyboard.press("m");
    await editor.locator(".audio-trim-count", { hasText: "1 Marker · 2 Bereiche · 2 ausgewählt" }).waitFor();
    await until(async () => (await calls("save_audio_markers")).length === 1, { what: "the marker save" });
    const [save] = await calls("save_audio_markers");
    assert.equal(save.args.markers.length, 1);
    const marker = save.args.markers[0].time;
    assert.ok(Math.abs(marker - 3) < 0.05, `marker at ${marker}`);
    await page.screenshot({ path: artifact("editor-audio") });

    // The same place again is refused and saves nothing.
    await page.keyboard.press("m");
    await lastStatus("Marker innerhalb der Datei setzen, mit mindestens 1 ms Abstand");
    await new Promise((r) => setTimeout(r, 400));
    assert.equal((await calls("save_audio_markers")).length, 1);

    // A step with listening on plays a sample there.
    await page.locator("svg.audio-waveform").focus();
    await page.keyboard.press("ArrowRight");
    await until(async () => (await calls("audio_preview_samples")).some((c) => c.args.assetId === tonId && typeof c.args.time === "number"),
      { what: "preview samples" });

    await page.keyboard.press("Control+z");
    await lastStatus("Rückgängig: Audio: Marker gesetzt");
    await editor.locator(".audio-trim-count", { hasText: "0 Marker" }).waitFor();
    await page.keyboard.press("Control+Shift+Z");
    await lastStatus("Wiederholt: Audio: Marker gesetzt");
    await editor.locator(".audio-trim-count", { hasText: "1 Marker" }).waitFor();
    await new Promise((r) => setTimeout(r, 400));

    // Reopening shows the stored marker.
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    await focusCard("ton.wav");
    await page.keyboard.press("Control+Shift+A");
    await editor.locator(".audio-trim-count", { hasText: "1 Marker · 2 Bereiche" }).waitFor();

    // Region 2 alone is exported.
    await editor.getByRole("button", { name: /^Bereich 2 / }).click();
    await editor.getByRole("button", { name: /^Bereich 1 / }).click();
    await editor.locator(".audio-trim-count", { hasText: "1 ausgewählt" }).waitFor();
    await bridge.clear();
    await editor.getByRole("button", { name: "Bereiche exportieren" }).click();
    await editor.locator(".audio-export-status").waitFor({ timeout: 2000 }).then(
      () => page.screenshot({ path: artifact("editor-audio-export") }), () => {});
    await lastStatus("1 Track exportiert");
    const [exp] = await calls("export_audio_regions");
    assert.equal(exp.args.assetId, tonId);
    assert.equal(exp.args.reencode, false);
    assert.match(exp.args.jobId, uuid);
    assert.equal(exp.args.regions.length, 1);
    assert.deepEqual({ ...exp.args.regions[0], start: Math.round(exp.args.regions[0].start * 1000) }, { start: Math.round(marker * 1000), end: 8, number: 2 });
    assert.ok(await page.evaluate(() => window.__rootTexts.some((t) => t.includes("Exportiert") && t.includes("von 1 Bereich …"))), "export progress shown");
    assert.ok(existsSync(join(music, "ton.01_B02.wav")));
    assert.equal(sha(join(music, "ton.wav")), before);
    // The keys wait until the export and the view's reload have ended.
    await editor.locator(".audio-export-status").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    await card("ton.01_B02.wav").waitFor({ timeout: 20000 });
  });

  it("snaps video markers to key frames, limits them, merges on re-encoding off and cancels analyses", async () => {
    await showFolder("Video");
    await card("clip.mp4").waitFor();
    const clipId = await idOf("clip.mp4");
    await bridge.clear();
    await focusCard("clip.mp4");
    await page.keyboard.press("Control+Shift+A");
    const editor = page.locator("section.audio-trim.video-trim[aria-label='Videobearbeitung']");
    await editor.waitFor();
    await until(async () => (await calls("video_keyframes")).length > 0, { timeout: 60000, what: "video_keyframes" });
    assert.ok((await calls("video_edit_info")).some((c) => c.args.assetId === clipId));
    assert.ok((await calls("audio_waveform")).some((c) => c.args.assetId === clipId && typeof c.args.requestId === "string"));
    await until(async () => (await editor.locator(".audio-marker-time").textContent()).includes("(tc)"), { what: "the timecode field" });
    const setAt = async (t) => {
      await page.evaluate((time) => (document.querySelector(".video-edit-preview").currentTime = time), t);
      await until(() => page.evaluate((time) => Math.abs(document.querySelector(".video-edit-preview").currentTime - time) < 0.05 && !document.querySelector(".video-edit-preview").seeking, t),
        { what: `video at ${t}` });
      await new Promise((r) => setTimeout(r, 150));
      await page.locator("svg.audio-waveform").focus();
      await page.keyboard.press("m");
    };
    // Key frames only: 2.3 s gives 2.0 s.
    await until(() => editor.getByRole("button", { name: "Marker setzen" }).isEnabled(), { what: "markers can be set" });
    await setAt(2.3);
    await editor.getByRole("button", { name: /^Bereich 2 · 00:00:02:00–/ }).waitFor();
    await page.screenshot({ path: artifact("editor-video") });

    // With re-encoding on, eleven markers and no more.
    await editor.locator(".video-quality-group").getByRole("button", { name: "Neucodierung aus" }).click();
    await editor.locator(".video-quality-group").getByRole("button", { name: "Neucodierung an" }).waitFor();
    for (const t of [3.3, 3.4, 4.3, 5.3, 6.3, 7.3, 8.3, 9.3, 10.3, 11.3]) await setAt(t);
    await editor.locator(".audio-trim-count", { hasText: "11 Marker" }).waitFor();
    await setAt(13.3);
    await lastStatus("Maximal 12 Bereiche (11 Marker). Zum Ändern einen vorhandenen Marker verschieben oder entfernen.");
    assert.equal(await editor.getByRole("button", { name: "Marker setzen" }).isDisabled(), true);

    // Off again: 3.3 and 3.4 meet on 3.0 and merge.
    await editor.locator(".video-quality-group").getByRole("button", { name: "Neucodierung an" }).click();
    await editor.locator(".video-snap-note", { hasText: "Marker an mögliche Schnittpunkte angepasst. 1 Markierung zusammengeführt. Mit Strg+Z rückgängig." }).waitFor();
    await editor.locator(".audio-trim-count", { hasText: "10 Marker" }).waitFor();
    await page.locator("svg.audio-waveform").focus();
    await page.keyboard.press("Control+z");
    await editor.locator(".audio-trim-count", { hasText: "11 Marker" }).waitFor();
    await editor.locator(".video-quality-group").getByRole("button", { name: "Neucodierung an" }).waitFor();

    // A failing cut plan shows its text and blocks the export.
    await page.evaluate(() => (window.__failNow = { video_cut_plan: "Schnittplan kaputt" }));
    await editor.getByRole("button", { name: /^Bereich 3 / }).click();
    await editor.getByRole("alert").filter({ hasText: "Schnittplan kaputt" }).waitFor();
    assert.equal(await editor.getByRole("button", { name: "Bereiche exportieren" }).isDisabled(), true);
    await page.evaluate(() => (window.__failNow = null));

    // Closing before the analyses answered cancels them.
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    await bridge.clear();
    await focusCard("clip.mp4");
    await page.keyboard.press("Control+Shift+A");
    await editor.waitFor();
    const requestIds = await until(async () => {
      const ids = (await calls("audio_waveform")).map((c) => c.args.requestId).filter(Boolean);
      return ids.length ? ids : null;
    }, { what: "the waveform request" });
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    await until(async () => (await calls("cancel_media_analysis")).some((c) => requestIds.includes(c.args.requestId)), { what: "the cancel" });
  });

  it("opens the next video when one ends in list mode, and stays outside it", async () => {
    const viewerName = page.locator(".viewer .viewer-name");
    const openClip = async () => {
      await focusCard("clip.mp4");
      await page.keyboard.press("Enter");
      await viewerName.filter({ hasText: "clip.mp4" }).waitFor();
    };
    const runOut = async () => {
      await until(() => page.locator(".viewer-video").evaluate((v) => !v.paused && v.duration > 0), { what: "the video playing" });
      await page.locator(".viewer-video").evaluate((v) => (v.currentTime = v.duration - 0.3));
    };
    await openClip();
    await runOut();
    // The picture between them is passed over.
    await viewerName.filter({ hasText: "kurz.mp4" }).waitFor();
    await page.locator(".viewer-position", { hasText: "3 / 4" }).waitFor();
    await until(() => page.locator(".viewer-video").evaluate((v) => !v.paused && v.currentTime > 0.1), { what: "the next video playing" });
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });

    await page.locator(".list-play-toggle").click();
    await page.locator(".list-play-toggle:not(.playing)").waitFor();
    await openClip();
    await runOut();
    await until(() => page.locator(".viewer-video").evaluate((v) => v.ended), { what: "the end of the video" });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await viewerName.textContent(), "clip.mp4");
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    await page.locator(".list-play-toggle").click();
    await page.locator(".list-play-toggle.playing").waitFor();
  });

  it("plays a collection's audio tracks in shuffled order from the tree menu", async () => {
    const ids = {};
    await showFolder("Musik");
    for (const n of tracks) ids[n] = await idOf(n);
    await showFolder("Video");
    for (const n of [...pictures, "clip.mp4"]) ids[n] = await idOf(n);
    const core = async (cmd, args) => {
      const r = await fetch(`${bridge.origin}/invoke`, { method: "POST", headers: { "X-Lumarko-Token": bridge.token, "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args, window: "main" }) });
      const answer = await r.json();
      assert.equal(answer.ok, true, JSON.stringify(answer));
      return answer.reply;
    };
    const mix = await core("create_collection", { name: "Mix", parentId: null });
    const members = ["t1.mp3", "bild1.png", "t2.mp3", "clip.mp4", "t3.mp3", "bild2.png", "ton.wav"];
    await core("add_assets_to_collection", { nodeId: mix, assetIds: members.map((n) => ids[n]) });
    const silent = await core("create_collection", { name: "Ohne Ton", parentId: null });
    await core("add_assets_to_collection", { nodeId: silent, assetIds: [ids["bild1.png"], ids["clip.mp4"]] });
    await bridge.clear();
    await page.reload();
    await settleStart(ui, bridge);

    const collection = (name) => page.locator(".collection-tree .tree-row", { hasText: name });
    const randomPlay = async (name) => {
      await collection(name).click({ button: "right" });
      await page.locator(".grid-context-menu").getByText("Enthaltene Tracks zufällig abspielen").click();
    };
    const runOut = () => until(() => page.evaluate(() => {
      const a = [...document.querySelectorAll("audio.grid-audio-player")].find((e) => !e.paused && Number.isFinite(e.duration) && e.currentTime > 0);
      if (a) a.currentTime = a.duration - 0.2;
      return Boolean(a);
    }), { what: "a playing track to run out" });
    // A fixed draw: Fisher–Yates with every pick at the front turns [a, b, c, d] into [b, c, d, a].
    await page.evaluate(() => (Math.random = () => 0));
    await bridge.clear();
    await randomPlay("Mix");
    await lastStatus("„Mix“ wird zufällig abgespielt · 4 Titel");
    assert.ok((await calls("asset_stats")).some((c) => c.args.collectionId === mix && c.args.includeSubfolders === true && c.args.query === ""));
    const listing = (await calls("list_assets")).find((c) => c.args.collectionId === mix && c.args.sortOrder === "manual");
    assert.deepEqual([listing?.args.offset, listing?.args.limit, listing?.args.query], [0, members.length, ""]);
    await page.locator(".toolbar", { hasText: "Mix" }).first().waitFor();

    const order = [];
    for (;;) {
      const src = await until(async () => {
        const p = await playing();
        return p && !order.some((n) => p.src.endsWith(`/${n}`)) ? p.src : null;
      }, { what: `track ${order.length + 1}` });
      order.push(tracks.find((n) => src.endsWith(`/${n}`)) ?? src);
      if (order.length === 1) {
        await until(async () => (await card(order[0]).getAttribute("class")).includes("audio-playing"), { what: "the first track's card playing" });
        await page.screenshot({ path: artifact("player-random") });
      }
      if (order.length === tracks.length) break;
      await runOut();
    }
    assert.deepEqual(order, ["t2.mp3", "t3.mp3", "ton.wav", "t1.mp3"]);
    // The list ends with the last track: nothing else of the collection plays.
    await runOut();
    await until(async () => (await playing()) === null, { what: "the end of the list" });
    const played = await page.evaluate(() => [...document.querySelectorAll("audio.grid-audio-player")].map((e) => decodeURIComponent(e.src)));
    assert.ok(played.every((src) => !/\.(png|mp4)$/.test(src)), played.join(", "));

    await randomPlay("Ohne Ton");
    await lastStatus("Diese Sammlung enthält keine abspielbaren Audiodateien.");
    assert.equal(await playing(), null);
    await page.locator(".toolbar", { hasText: "Mix" }).first().waitFor();
  });
});
