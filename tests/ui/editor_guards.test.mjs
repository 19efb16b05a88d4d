// The cut editor inside the viewer against the real core: while its region export runs nothing
// leaves the viewer, its window or its catalogue, and its notices show inside the viewer, which
// covers the main status line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, dismissMessages, expectNoMessage, freshHome, openPage, recordViewerNotices, settleStart, startBridge, until } from "./harness.mjs";

const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

describe("cut editor in the viewer", () => {
  let home, bridge, ui, page, videos;
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
  const editor = () => page.locator("section.audio-trim.video-trim");
  const notice = () => page.locator(".viewer .viewer-notice");
  const position = () => page.locator(".viewer-position").innerText();
  /** Runs `act` and waits for the viewer to show `text` as a notice of its own (each notice mounts anew). */
  const expectNotice = async (act, text) => {
    await page.evaluate(() => (window.__viewerNotices = []));
    await act();
    await until(() => page.evaluate((t) => window.__viewerNotices.includes(t), text), { what: `viewer notice "${text}"` });
  };
  /** The notice is on top where it stands: the user sees it, not a layer over it. */
  const noticeOnTop = () => notice().evaluate((el) => {
    const r = el.getBoundingClientRect();
    // Clicks pass through the notice; for the test of what lies on top it takes them.
    el.style.pointerEvents = "auto";
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    el.style.pointerEvents = "";
    return r.width > 0 && r.height > 0 && (hit === el || el.contains(hit));
  });
  const openEditor = async (name) => {
    await card(name).locator(".asset-name").click();
    await page.locator(".grid-viewport").focus();
    await page.keyboard.press("Enter");
    await page.locator(".viewer").waitFor();
    await page.keyboard.press("Control+Shift+A");
    await editor().waitFor();
    // Key frames known and a cut plan made: the export is possible.
    await until(() => editor().getByRole("button", { name: "Bereiche exportieren" }).isEnabled(), { timeout: 60000, what: "export possible" });
  };
  const closeViewer = async () => {
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
  };

  before(async () => {
    home = freshHome();
    videos = join(home.env.HOME, "Video");
    mkdirSync(videos);
    for (const n of ["eins.mp4", "zwei.mp4"])
      ff("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "8",
        "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", join(videos, n));
    ff("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", join(videos, "bild.png"));
    // Newest first: bild.png, eins.mp4, zwei.mp4; the viewer on eins.mp4 has a neighbour on each side.
    const now = Date.now() / 1000;
    ["bild.png", "eins.mp4", "zwei.mp4"].forEach((n, i) => utimesSync(join(videos, n), now - 100 - i * 60, now - 100 - i * 60));
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(videos);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await page.locator(".status-count", { hasText: "Gesamt: 3" }).waitFor({ timeout: 30000 });
    await expectNoMessage(page);
    await card("eins.mp4").waitFor();
    await recordViewerNotices(page);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("refuses navigation, closing, full screen and a catalogue switch while the export runs", async () => {
    await openEditor("eins.mp4");
    assert.equal(await position(), "2 / 3");
    // The core exports at once; the page hears of it only when the test lets the reply go.
    await page.evaluate(() => (window.__holdNow = { export_video_regions: new Promise((r) => (window.__releaseExport = r)) }));
    await bridge.clear();
    await editor().getByRole("button", { name: "Bereiche exportieren" }).click();
    await editor().locator(".video-cut-status").waitFor();
    await until(async () => (await bridge.commands()).includes("export_video_regions"), { what: "the export call" });

    for (const key of ["ArrowRight", "ArrowLeft"]) {
      await expectNotice(() => page.keyboard.press(key), "Bitte den Medienexport abwarten");
      assert.equal(await position(), "2 / 3");
    }
    await expectNotice(() => page.locator(".viewer-close").click(), "Bitte den Medienexport abschließen lassen");
    await page.screenshot({ path: artifact("editor-guard-close") });
    await expectNotice(() => page.keyboard.press("Escape"), "Bitte den Medienexport abschließen lassen");
    await expectNotice(() => page.getByRole("button", { name: "Vollbild einschalten" }).click(), "Bitte den Medienexport abwarten");
    await expectNotice(() => page.keyboard.press("f"), "Bitte den Medienexport abwarten");
    assert.equal(await page.locator(".viewer.video-fullscreen").count(), 0);
    assert.ok(!(await bridge.commands()).some((c) => /fullscreen/i.test(c)), "no full-screen call");
    assert.equal(await page.locator(".viewer").count(), 1);

    // A catalogue switch is refused with a message; its dialogs never open.
    const switches = [
      ["new", () => bridge.menu("new_catalog")],
      // The menu's replace entry reaches the page as this page event.
      ["replace", () => page.evaluate(() => window.dispatchEvent(new Event("lumarko:replace-catalog")))],
      ["backup", () => bridge.menu("open_catalog_backup")],
    ];
    for (const [what, ask] of switches) {
      await ask();
      const message = page.getByRole("dialog", { name: "Meldung" });
      await message.waitFor();
      assert.equal(await page.locator(".message-dialog-text").inputValue(), "Bitte den Medienexport vor dem Katalogwechsel abschließen lassen.");
      if (what === "new") await page.screenshot({ path: artifact("editor-guard-catalogue") });
      await dismissMessages(page, ["Bitte den Medienexport vor dem Katalogwechsel abschließen lassen."]);
      assert.equal(await page.getByRole("dialog", { name: /Neuer Katalog|Katalog ersetzen|Sicherheitskopie öffnen/ }).count(), 0);
    }
    assert.ok(!(await bridge.commands()).some((c) => /^(new_catalog|replace_catalog|replace_catalog_from_backup)$/.test(c)), "no switch command");

    await page.evaluate(() => window.__releaseExport());
    await editor().locator(".video-cut-status").waitFor({ state: "detached", timeout: 30000 });
    await card("eins.01_B01.mp4").waitFor({ state: "attached", timeout: 20000 });
    assert.ok(existsSync(join(videos, "eins.01_B01.mp4")));
    // Afterwards full screen and closing work again.
    await page.keyboard.press("f");
    await page.locator(".viewer.video-fullscreen").waitFor();
    await page.keyboard.press("Escape");
    await until(async () => (await page.locator(".viewer.video-fullscreen").count()) === 0, { what: "full screen left" });
    await closeViewer();
    await bridge.menu("new_catalog");
    const prompt = page.getByRole("dialog", { name: "Neuer Katalog" });
    await prompt.waitFor();
    await prompt.getByRole("button", { name: "Abbrechen" }).click();
    await prompt.waitFor({ state: "detached" });
  });

  it("shows the open editor's notices inside the viewer", async () => {
    await openEditor("zwei.mp4");
    const setAt = async (t) => {
      await page.evaluate((time) => (document.querySelector(".video-edit-preview").currentTime = time), t);
      await until(() => page.evaluate((time) => {
        const v = document.querySelector(".video-edit-preview");
        return Math.abs(v.currentTime - time) < 0.05 && !v.seeking;
      }, t), { what: `video at ${t}` });
      await page.locator("svg.audio-waveform").focus();
      await page.keyboard.press("m");
    };
    await expectNotice(() => setAt(4), "Video: Marker gesetzt");
    assert.ok(await noticeOnTop(), "the notice shows over the viewer");
    await expectNotice(() => page.keyboard.press("Control+z"), "Rückgängig: Video: Marker gesetzt");
    await page.screenshot({ path: artifact("editor-notice-undo") });
    await expectNotice(() => page.keyboard.press("Control+Shift+Z"), "Wiederholt: Video: Marker gesetzt");
    await editor().locator(".audio-trim-count", { hasText: "1 Marker · 2 Bereiche · 2 ausgewählt" }).waitFor();
    await until(() => editor().getByRole("button", { name: "Bereiche exportieren" }).isEnabled(), { timeout: 30000, what: "the cut plan" });
    await expectNotice(() => editor().getByRole("button", { name: "Bereiche exportieren" }).click(), "2 Videoclips exportiert");
    assert.ok(await noticeOnTop(), "the export's notice shows over the viewer");
    await page.screenshot({ path: artifact("editor-notice-exported") });
    // It goes as the status text does.
    await until(async () => (await notice().count()) === 0, { what: "the notice gone" });
    await closeViewer();
  });
});
