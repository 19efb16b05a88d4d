// The viewer against the real core: opening and closing, images and their fallback, a video's
// frame steps and snapshots, rating and removal, the transform mode and the size after a turn,
// the full window and its return, and the video skip over a long list.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, dismissMessages, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

describe("viewer", () => {
  let home, bridge, ui, folder, page;
  const names = ["big.jpg", "a.png", "clip.mp4", "b.png", "song.mp3", "old.mpg", "broken.jpg"];
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd);
  const status = () => page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const card = (i) => page.locator(`.asset-card[data-index="${i}"]`);
  const indexOf = async (name) => Number(await page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: name }) }).first().getAttribute("data-index"));
  const viewer = () => page.locator(".viewer[role=dialog]");
  const focusCard = async (i) => {
    await card(i).click();
    await page.locator(".grid-viewport").focus();
  };
  const openAt = async (i) => {
    await focusCard(i);
    await page.keyboard.press("Space");
    await viewer().waitFor();
  };
  const closeViewer = async () => {
    if (await viewer().count()) await page.keyboard.press("Escape");
    await viewer().waitFor({ state: "detached" });
    await expectNoMessage(page);
  };

  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "A&B #1");
    mkdirSync(folder);
    ff("-f", "lavfi", "-i", "testsrc=size=1200x800", "-frames:v", "1", join(folder, "big.jpg"));
    ff("-f", "lavfi", "-i", "testsrc=size=96x64", "-frames:v", "1", join(folder, "a.png"));
    ff("-f", "lavfi", "-i", "smptebars=size=96x64", "-frames:v", "1", join(folder, "b.png"));
    // The index in front and a rate far above a throttled line's: a slow start has its metadata
    // soon and then stands still, waiting for its data.
    ff("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "10",
      "-c:v", "libx264", "-b:v", "600k", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart", join(folder, "clip.mp4"));
    ff("-f", "lavfi", "-i", "sine=frequency=330", "-t", "3", join(folder, "song.mp3"));
    ff("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", join(folder, "old.mpg"));
    writeFileSync(join(folder, "broken.jpg"), Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), randomBytes(4096)]));
    // Newest first: the grid lists them in this order.
    const now = Date.now() / 1000;
    names.forEach((n, i) => utimesSync(join(folder, n), now - 100 - i * 60, now - 100 - i * 60));
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await page.locator(".status-count", { hasText: "Gesamt: 7" }).waitFor({ timeout: 20000 });
    await expectNoMessage(page);
    await page.locator(".tree-row", { hasText: "A&B #1" }).first().click();
    await page.locator(".toolbar", { hasText: "A&B #1" }).first().waitFor();
    for (const [i, n] of names.entries()) assert.equal(await indexOf(n), i, `${n} at ${i}`);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("opens with Space, keeps the image zoom, closes back to the grid and refuses mpg", async () => {
    await closeViewer().catch(() => {});
    await bridge.clear();
    await openAt(0);
    await until(() => page.evaluate(() => document.activeElement?.classList.contains("viewer")), { what: "viewer focus" });
    await page.locator(".viewer-position", { hasText: "1 / 7" }).waitFor();
    await until(async () => (await calls("list_assets")).some((c) => c.args.limit === 4 && c.args.offset === 0), { what: "preload" });
    await page.locator(".viewer-image").evaluate((img) => img.decode());
    await page.screenshot({ path: artifact("viewer-image") });
    const transform = () => page.locator(".viewer-image").evaluate((el) => el.style.transform);
    await page.keyboard.press("Control+Equal");
    assert.match(await transform(), /scale\(1\.25\)/);
    await page.keyboard.press("ArrowRight");
    await page.locator(".viewer-position", { hasText: "2 / 7" }).waitFor();
    assert.match(await transform(), /scale\(1\.25\)/);
    await page.keyboard.press("ArrowRight");
    await page.locator(".viewer-video").waitFor();
    assert.match(await page.locator(".viewer-video").evaluate((el) => el.style.transform), /scale\(1\)/);
    await page.keyboard.press("Escape");
    await viewer().waitFor({ state: "detached" });
    await until(() => page.evaluate(() => document.activeElement?.classList.contains("grid-viewport")), { what: "grid focus" });
    assert.equal(await page.locator(".asset-card.focused").getAttribute("data-index"), "2");

    await focusCard(5);
    await page.keyboard.press("Space");
    await page.getByRole("dialog", { name: "Meldung" }).waitFor();
    assert.equal(await page.locator(".message-dialog-text").inputValue(), "Das Format mpg kann nicht dargestellt werden.");
    assert.equal(await viewer().count(), 0);
    await dismissMessages(page, ["Das Format mpg kann nicht dargestellt werden."]);

    await bridge.clear();
    await openAt(6);
    await page.locator(".viewer-error").waitFor();
    assert.equal(await page.locator(".viewer-error").inputValue(), "Für dieses Bild konnte keine Ansicht erzeugt werden.");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await calls("preview_data")).length, 1);
    await page.screenshot({ path: artifact("viewer-error") });
    await closeViewer();
  });

  it("plays the video, steps a frame and saves the shown frame beside it", async () => {
    await closeViewer().catch(() => {});
    await bridge.clear();
    await openAt(2);
    const video = page.locator(".viewer-video");
    await until(() => video.evaluate((v) => v.readyState >= 2), { timeout: 20000, what: "video data" });
    assert.match(await video.evaluate((v) => v.currentSrc), /^http:\/\/127\.0\.0\.1:\d+\//);
    await until(async () => (await calls("video_frame_rate")).length > 0, { what: "frame rate" });
    await video.evaluate((v) => v.pause());
    await page.keyboard.press("Alt+ArrowRight");
    await until(async () => (await calls("video_step_time")).length > 0, { what: "frame step" });
    const step = (await calls("video_step_time"))[0];
    assert.equal(step.args.direction, 1);
    assert.equal(step.args.assetId, (await calls("video_frame_rate"))[0].args.id);
    const reply = await page.evaluate((args) => window.webkit.messageHandlers.lumarko.postMessage({ cmd: "video_step_time", args }), step.args);
    const next = JSON.parse(reply).reply;
    await until(async () => Math.abs((await video.evaluate((v) => v.currentTime)) - (next + 0.0001)) < 0.0005, { what: "stepped time" });

    await video.evaluate((v) => new Promise((done) => {
      v.addEventListener("seeked", done, { once: true });
      v.currentTime = 2.0;
    }));
    await page.keyboard.press("Control+x");
    await until(async () => /^Videobild gespeichert: /.test(await page.locator(".video-snapshot-notice").innerText().catch(() => "")), { timeout: 20000, what: "snapshot notice" });
    const save = (await calls("save_video_frame"))[0];
    assert.equal(save.args.frameNumber, 51);
    assert.equal(save.args.snapshotFormat, "jpg");
    assert.match(await page.locator(".video-snapshot-notice").innerText(), /Videobild gespeichert: clip\.000051\.jpg/);
    assert.ok(existsSync(join(folder, "clip.000051.jpg")));
    await page.screenshot({ path: artifact("viewer-video") });
    await closeViewer();
  });

  // After a pause the player's clock may stand a little before or behind the frame on screen; the
  // saved file is named by the frame on screen, counted from 1, as after frame steps.
  it("a pause by Space saves the frame on screen under its own number", async () => {
    await closeViewer().catch(() => {});
    await bridge.clear();
    await openAt(await indexOf("clip.mp4"));
    const video = page.locator(".viewer-video");
    await until(() => video.evaluate((v) => !v.paused && v.currentTime > 2.5), { timeout: 20000, what: "play" });
    // The frame on screen as the browser presents it.
    await video.evaluate((v) => {
      const next = () => v.requestVideoFrameCallback((_, meta) => ((window.__shown = meta.mediaTime), next()));
      next();
    });
    const frames = [];
    for (let i = 0; i < 5; i++) {
      await new Promise((r) => setTimeout(r, 300 + 53 * i));
      await page.keyboard.press("Space");
      await until(() => video.evaluate((v) => v.paused), { what: "the pause" });
      await new Promise((r) => setTimeout(r, 200));
      const shown = Math.round((await page.evaluate(() => window.__shown)) * 25);
      await page.keyboard.press("Control+x");
      await until(async () => (await calls("save_video_frame")).length === i + 1, { timeout: 20000, what: "the save" });
      await until(async () => (await page.locator(".video-snapshot-queue").count()) === 0, { timeout: 20000, what: "the saved file" });
      frames.push({ shown, file: existsSync(join(folder, `clip.${String(shown + 1).padStart(6, "0")}.jpg`)) });
      await page.keyboard.press("Space");
    }
    assert.deepEqual(frames.filter((f) => !f.file), [], `named by the frame after: ${JSON.stringify(frames)}`);
    await closeViewer();
  });

  // The core copies every file of a kind the web view failed on; a start that is only slow (a
  // loaded machine, a slow disk) must not put the kind of every camera MP4 on that list.
  it("a slow start lists no kind, and a listed kind leaves the list once a file of it plays directly", async () => {
    await closeViewer().catch(() => {});
    const kindsFile = () => {
      const find = (dir) => {
        for (const e of readdirSync(dir, { withFileTypes: true })) {
          if (!e.isDirectory()) continue;
          if (e.name === "catalog-caches") return join(dir, e.name, "video-playback", "unplayable-kinds.json");
          const inner = find(join(dir, e.name));
          if (inner) return inner;
        }
        return null;
      };
      return find(home.env.XDG_DATA_HOME);
    };
    const listed = () => (existsSync(kindsFile()) ? JSON.parse(readFileSync(kindsFile(), "utf8")).kinds : []);
    const video = page.locator(".viewer-video");
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Network.enable");
    const throttle = (bytesPerSecond) =>
      cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: bytesPerSecond, uploadThroughput: -1 });

    await throttle(8 * 1024);
    await bridge.clear();
    await openAt(await indexOf("clip.mp4"));
    // The longest time the position stood still while the element should play.
    await video.evaluate((v) => {
      const w = { since: null, last: -1, longest: 0 };
      window.__standing = w;
      w.timer = setInterval(() => {
        const now = performance.now();
        if (v.paused || v.ended || v.currentTime !== w.last) {
          w.since = v.paused || v.ended ? null : now;
          w.last = v.currentTime;
        } else if (w.since !== null) w.longest = Math.max(w.longest, now - w.since);
      }, 100);
    });
    await until(() => page.evaluate(() => window.__standing.longest > 4500), { timeout: 40000, what: "a start standing still" });
    await throttle(-1);
    await until(() => video.evaluate((v) => v.currentTime > 2), { timeout: 30000, what: "the late start" });
    await page.evaluate(() => clearInterval(window.__standing.timer));
    assert.deepEqual((await calls("playable_video_path")).filter((c) => c.args.notPlayable), [], "no report that the file cannot be played");
    assert.deepEqual(listed(), []);
    assert.doesNotMatch(await video.evaluate((v) => v.currentSrc), /video-playback/);
    await closeViewer();

    // The kind as the slow start used to list it: the file still plays as it is, which the page
    // tells, and the kind leaves the list.
    mkdirSync(dirname(kindsFile()), { recursive: true });
    writeFileSync(kindsFile(), JSON.stringify({ kinds: ["mov,mp4,m4a,3gp,3g2,mj2|h264|aac", "matroska,webm|h264|vorbis"] }));
    await bridge.clear();
    await openAt(await indexOf("clip.mp4"));
    await until(async () => (await calls("playable_video_path")).some((c) => c.args.playedDirectly === true), { timeout: 20000, what: "the direct play's report" });
    await until(() => listed().length === 1, { what: "the kind leaving the list" });
    assert.deepEqual(listed(), ["matroska,webm|h264|vorbis"]);
    assert.doesNotMatch(await video.evaluate((v) => v.currentSrc), /video-playback/);
    await page.screenshot({ path: artifact("viewer-video-direct") });
    await closeViewer();
  });

  it("rates with a digit and shows the next asset after a removal", async () => {
    await closeViewer().catch(() => {});
    await bridge.clear();
    const count = Number((await page.locator(".status-count").innerText()).match(/Gesamt: (\d+)/)[1]);
    const index = await indexOf("b.png");
    await openAt(index);
    await page.keyboard.press("4");
    await until(async () => (await calls("set_rating")).length > 0, { what: "set_rating" });
    const id = (await calls("set_rating"))[0].args.id;
    assert.deepEqual((await calls("set_rating"))[0].args, { id, rating: 4 });
    await until(async () => (await status()) === "Bewertung geändert: 0 → 4", { what: "rating status" });
    assert.equal(await page.locator(".viewer-stars .rated").count(), 4);
    await page.screenshot({ path: artifact("viewer-rating") });
    await page.locator(".viewer-stage").click({ button: "right", position: { x: 200, y: 200 } });
    await page.locator(".viewer-context-menu").waitFor();
    await page.screenshot({ path: artifact("viewer-menu") });
    assert.ok((await page.locator(".viewer-context-menu").innerText()).includes("Im Dateimanager anzeigen"));
    await page.keyboard.press("Escape");
    await page.locator(".viewer-context-menu").waitFor({ state: "detached" });
    assert.equal(await viewer().count(), 1);
    await page.keyboard.press("Delete");
    await until(async () => (await calls("remove_assets_from_catalog")).length > 0, { what: "removal" });
    assert.deepEqual((await calls("remove_assets_from_catalog"))[0].args, { assetIds: [id] });
    const expected = Math.min(index, count - 2);
    await page.locator(".viewer-position", { hasText: `${expected + 1} / ${count - 1}` }).waitFor({ timeout: 20000 });
    await closeViewer();
  });

  it("saves a transform of the large picture and shows the new asset", async () => {
    await closeViewer().catch(() => {});
    await openAt(await indexOf("big.jpg"));
    await page.keyboard.press("Control+0");
    await page.locator(".viewer-image").evaluate((img) => img.decode());
    await page.keyboard.press("Control+Shift+A");
    await page.locator(".viewer-stage.crop-mode").waitFor();
    await page.locator(".crop-label", { hasText: "Original 1.200 × 800 · Ausschnitt 1.200 × 800" }).waitFor();
    const rotation = page.getByLabel("Drehung in Grad");
    await rotation.fill("abc");
    await rotation.blur();
    assert.equal(await rotation.inputValue(), "0,0");
    await page.getByLabel("Ausgabebreite in Pixel").fill("600");
    assert.equal(await page.getByLabel("Ausgabehöhe in Pixel").inputValue(), "400");
    await page.screenshot({ path: artifact("viewer-transform") });
    await bridge.clear();
    await page.locator(".crop-controls button", { hasText: "Speichern" }).click();
    await until(async () => /^Ausschnitt gespeichert/.test(await status()), { timeout: 20000, what: "crop status" });
    assert.equal(await status(), "Ausschnitt gespeichert: 600 × 400 Pixel");
    const crop = (await calls("crop_asset"))[0].args;
    assert.deepEqual(
      [crop.cropX, crop.cropY, crop.cropWidth, crop.cropHeight, crop.outputWidth, crop.outputHeight, crop.fixedOutput],
      [0, 0, 1200, 800, 600, 400, false],
    );
    await until(async () => (await page.locator(".viewer-dimensions").innerText()) === "600 × 400", { timeout: 20000, what: "the new asset" });
    assert.equal(await page.locator(".viewer-stage.crop-mode").count(), 0);
    const made = (await page.locator(".viewer-name").innerText()).trim();
    assert.notEqual(made, "big.jpg");
    const size = execFileSync("vipsheader", ["-f", "width", join(folder, made)]).toString().trim() + "x" +
      execFileSync("vipsheader", ["-f", "height", join(folder, made)]).toString().trim();
    assert.equal(size, "600x400");
    await closeViewer();
  });

  it("takes the turned size after Strg+R, in the title and in the transform mode", async () => {
    await closeViewer().catch(() => {});
    await openAt(await indexOf("big.jpg"));
    const dims = () => page.locator(".viewer-dimensions").innerText();
    await until(async () => (await dims()) === "1.200 × 800", { what: "the size before the turn" });
    await bridge.clear();
    await page.keyboard.press("Control+r");
    await until(async () => (await calls("rotate_asset")).length > 0, { what: "rotate_asset" });
    await until(async () => (await dims()) === "800 × 1.200", { timeout: 20000, what: "the turned size" });
    await page.locator(".viewer-image").evaluate((img) => img.decode());
    await page.screenshot({ path: artifact("viewer-rotated") });
    await page.keyboard.press("Control+Shift+A");
    await page.locator(".viewer-stage.crop-mode").waitFor();
    await page.locator(".crop-label", { hasText: "Original 800 × 1.200 · Ausschnitt 800 × 1.200" }).waitFor();
    await page.screenshot({ path: artifact("viewer-rotated-transform") });
    // A turn in the transform mode leaves it: its frame was drawn on the picture before the turn.
    await page.keyboard.press("Control+l");
    await until(async () => (await dims()) === "1.200 × 800", { timeout: 20000, what: "the size turned back" });
    assert.equal(await page.locator(".viewer-stage.crop-mode").count(), 0);
    await closeViewer();
  });

  it("opens the full window on the monitor, hands the position back and follows a fixed id list", async () => {
    await closeViewer().catch(() => {});
    await bridge.clear();
    const index = await indexOf("a.png");
    await openAt(index);
    await page.getByRole("button", { name: "Vollbild einschalten" }).click();
    await until(async () => (await bridge.timeline()).some((e) => e.line?.window?.created), { what: "window creation" });
    const timeline = await bridge.timeline();
    const monitorAt = timeline.findIndex((e) => e.cmd === "plugin:window|current_monitor");
    const createAt = timeline.findIndex((e) => e.cmd === "plugin:webview|create_webview_window");
    assert.ok(monitorAt >= 0 && createAt > monitorAt);
    const created = timeline[createAt].args;
    assert.equal(created.label, "full");
    assert.deepEqual([created.x, created.y, created.width, created.height, created.decorations, created.visible], [0, 0, 1400, 900, false, false]);
    const params = new URLSearchParams(created.url.slice(created.url.indexOf("?")));
    assert.ok(params.get("folderPath").endsWith("/A&B #1"));

    const full = await ui.context.newPage();
    await bridge.clear();
    await full.goto(`${bridge.origin}/${created.url}`);
    await full.locator(".full-window-image").waitFor();
    const list = (await calls("list_assets")).find((c) => c.window === "full");
    assert.deepEqual([list.window, list.args.offset, list.args.limit, list.args.folderPath], ["full", index, 1, params.get("folderPath")]);
    await until(async () => (await bridge.timeline()).some((e) => e.line?.window?.op === "show"), { what: "the window shown" });
    await full.screenshot({ path: artifact("viewer-full-window") });
    await full.locator(".full-window").focus();
    const nextName = (await card(index + 1).locator(".asset-name").innerText()).trim();
    await full.keyboard.press("ArrowRight");
    await until(async () => (await calls("list_assets")).some((c) => c.window === "full" && c.args.offset === index + 1), { what: "next index" });
    await full.locator(`[alt="${nextName}"], .full-video-player`).first().waitFor();
    await full.keyboard.press("Escape");
    await until(async () => (await bridge.timeline()).some((e) => e.line?.event === "full-window-close"), { what: "close event" });
    const payload = (await bridge.timeline()).find((e) => e.line?.event === "full-window-close").line.payload;
    assert.equal(payload.index, index + 1);
    await until(async () => (await page.locator(".viewer-position").innerText().catch(() => "")).startsWith(`${index + 2} / `),
      { timeout: 10000, what: "the main viewer at the full window's index" }).catch(async (e) => {
      console.log("DBG", await page.locator(".viewer-position").innerText().catch(() => "none"), JSON.stringify((await bridge.timeline()).filter((e) => !/editor_|remote_/.test(e.cmd ?? "")).slice(-40)));
      throw e;
    });
    await full.close();
    await closeViewer();

    // Two selected pictures in the selection tab are a fixed id list.
    await page.locator(".grid-viewport").focus();
    await page.keyboard.press("Escape");
    await until(async () => (await page.locator(".asset-card.selected").count()) === 0, { what: "no selection" });
    await page.locator(`.asset-card[data-index="0"] .selection-toggle`).click();
    await page.locator(`.asset-card[data-index="1"] .selection-toggle`).click();
    await page.locator(".grid-viewport").focus();
    await page.keyboard.press("a");
    await page.locator(".toolbar", { hasText: "Auswahl" }).first().waitFor();
    await until(async () => (await page.locator(".asset-card").count()) === 2, { what: "selection view" }).catch(async (e) => {
      await page.screenshot({ path: artifact("viewer-selection-failed") });
      throw e;
    });
    await bridge.clear();
    await openAt(0);
    await page.getByRole("button", { name: "Vollbild einschalten" }).click();
    await until(async () => (await bridge.timeline()).some((e) => e.line?.window?.created), { what: "second window" });
    const url = (await calls("plugin:webview|create_webview_window"))[0].args.url;
    const token = new URLSearchParams(url.slice(url.indexOf("?"))).get("scopeToken");
    assert.match(token, /^full-\d+-[0-9a-z]+$/);
    const ids = JSON.parse(await page.evaluate((t) => localStorage.getItem(`lumarko-full-scope:${t}`), token)).assetIds;
    assert.equal(ids.length, 2);
    const second = await ui.context.newPage();
    await bridge.clear();
    await second.goto(`${bridge.origin}/${url}`);
    await second.locator(".full-window-image").waitFor();
    assert.deepEqual((await calls("list_assets")).find((c) => c.window === "full").args.assetIds, ids);
    await second.close();
    await page.keyboard.press("Escape");
  });

  it("Space reopens the full window; removing the only asset of its view closes it", async () => {
    await closeViewer().catch(() => {});
    await page.locator(`.asset-card[data-index="1"] .selection-toggle`).click();
    await until(async () => (await page.locator(".asset-card").count()) === 1, { what: "one selected" });
    // The last look was the full window: Space on a picture opens it again at once.
    await focusCard(0);
    await bridge.clear();
    await page.keyboard.press("Space");
    await until(async () => (await calls("plugin:webview|create_webview_window")).length > 0, { what: "window" });
    assert.equal(await viewer().count(), 0);
    const url = (await calls("plugin:webview|create_webview_window"))[0].args.url;
    const full = await ui.context.newPage();
    await full.goto(`${bridge.origin}/${url}`);
    await full.locator(".full-window-image").waitFor();
    await full.locator(".full-window").focus();
    await full.keyboard.press("Delete");
    await until(async () => (await bridge.timeline()).some((e) => e.line?.window?.label === "full" && e.line.window.closed), { what: "window closed" });
    // The removal and the close reach the bridge on separate requests, in either order.
    const removal = await until(async () => (await calls("remove_assets_from_catalog")).find((c) => c.window === "full") ?? null,
      { what: "the removal from the full window" });
    assert.equal(removal.args.assetIds.length, 1);
    await full.close();
  });

  it("reports the last video after at most three pages of a long list", async () => {
    await closeViewer().catch(() => {});
    const long = join(home.env.HOME, "Lang");
    mkdirSync(long);
    ff("-f", "lavfi", "-i", "testsrc=size=16x12:rate=25", "-frames:v", "300", join(long, "p%03d.png"));
    ff("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", join(long, "v.mp4"));
    const now = Date.now() / 1000;
    for (let i = 1; i <= 300; i++) utimesSync(join(long, `p${String(i).padStart(3, "0")}.png`), now - 1000 - i, now - 1000 - i);
    utimesSync(join(long, "v.mp4"), now, now);
    await bridge.dialogAnswer(long);
    await page.locator(".toolbar button.primary", { hasText: "Ordner hinzufügen" }).click();
    await page.locator(".tree-row", { hasText: "Lang" }).first().waitFor({ timeout: 60000 });
    await page.locator(".tree-row", { hasText: "Lang" }).first().click();
    await page.locator(".toolbar", { hasText: "Lang" }).first().waitFor();
    await until(async () => /301 Dateien/.test(await page.locator(".toolbar").first().innerText()), { timeout: 120000, what: "301 assets" });
    // The grid may have kept a scroll position of its own; the video is the first card.
    await until(async () => {
      await page.locator(".grid-viewport").evaluate((el) => el.scrollTo({ top: 0 }));
      return (await card(0).count()) > 0;
    }, { what: "the top of the list" });
    await page.locator('.asset-card[data-index="0"] .asset-name', { hasText: "v.mp4" }).waitFor({ timeout: 60000 }).catch(async (e) => {
      await page.screenshot({ path: artifact("viewer-long-list-failed") });
      throw e;
    });
    await openAt(0).catch(async (e) => {
      await page.screenshot({ path: artifact("viewer-long-list-failed") });
      throw e;
    });
    // Held, so its end does not search for the next video among the counted pages.
    await page.locator(".viewer-video").evaluate((v) => {
      v.pause();
      v.autoplay = false;
    });
    await bridge.clear();
    await page.keyboard.press("Control+ArrowDown");
    await until(async () => (await status()) === "Dies ist das letzte Video der Liste.", { what: "last video" });
    const pages = (await calls("list_assets")).filter((c) => c.args.limit !== 4 && c.args.limit !== 200);
    assert.ok(pages.length >= 1 && pages.length <= 3, `${pages.length} pages`);
    await closeViewer();
  });
});
