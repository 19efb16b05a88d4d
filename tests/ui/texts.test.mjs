// Texts as a user reads them against the real core: camera facts each once in German form in the
// viewer footer and the info panel, and counts of one in the singular after an import and an export.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, recordViewerNotices, settleStart, startBridge, until } from "./harness.mjs";

const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

describe("German texts of facts and counts", () => {
  let home, bridge, ui, page;
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
  const events = async (name) => (await bridge.timeline()).filter((e) => e.line?.event === name).map((e) => e.line.payload);
  const rows = () =>
    page.evaluate(() =>
      Object.fromEntries([...document.querySelectorAll(".info-row")].filter((r) => r.querySelector(".info-value"))
        .map((r) => [r.querySelector(".info-label").textContent, r.querySelector(".info-value").textContent])));
  const importFolder = async (folder, total, first) => {
    await bridge.clear();
    await bridge.dialogAnswer(folder);
    await (first ? page.locator(".empty-state button") : page.locator(".toolbar button.primary", { hasText: "Ordner hinzufügen" })).click();
    await until(async () => (await events("import-progress")).some((p) => p.root === folder && !p.running) &&
      (await events("thumbnail-progress")).some((p) => !p.running), { timeout: 120000, what: `import of ${folder}` });
    await page.locator(".status-count", { hasText: `Gesamt: ${total}` }).waitFor({ timeout: 30000 });
    await expectNoMessage(page);
  };

  before(async () => {
    home = freshHome();
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("imports one photo as one file and shows its camera facts once each in German form", async () => {
    const photos = join(home.env.HOME, "Fotos");
    mkdirSync(photos);
    const photo = join(photos, "kamera.jpg");
    ff("-f", "lavfi", "-i", "testsrc=size=96x64", "-frames:v", "1", photo);
    execFileSync("exiftool", ["-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS 400D DIGITAL", "-FNumber=3.2",
      "-ExposureTime=1/1000", "-FocalLength=10.27679443359375", "-ISO=400", "-DateTimeOriginal=2024:02:29 23:59:59", photo]);
    await importFolder(photos, 1, true);
    const messages = (await events("import-progress")).map((p) => p.message);
    assert.ok(messages.includes("1 Datei gefunden"), messages.join(" | "));
    assert.ok(messages.includes("1 neue Datei; 0 bereits katalogisiert"), messages.join(" | "));
    assert.match(await page.locator(".toolbar-counts").innerText(), /^1 Datei · /);

    await card("kamera.jpg").click();
    await page.locator(".target-tabs button", { hasText: "Info" }).click();
    await until(async () => (await rows()).Pfad === photo, { what: "info of kamera.jpg" });
    const r = await rows();
    assert.equal(r.Kamera, "Canon EOS 400D DIGITAL");
    assert.equal(r.Belichtung, "f/3,2 · 1/1000 s · 10,3 mm · ISO 400");
    // The capture time as the camera wrote it, whatever the zone (the suite runs away from UTC).
    assert.equal(r.Aufnahme, "29.2.2024, 23:59:59");
    // Absent facts read the panel's one dash.
    assert.deepEqual([r.Koordinaten, r.Objektiv], ["—", "—"]);
    await page.screenshot({ path: artifact("texts-info-camera") });

    await page.locator(".grid-viewport").focus();
    await page.keyboard.press("Enter");
    const footer = page.locator(".viewer .viewer-info");
    await footer.waitFor();
    const facts = await footer.locator("span").allInnerTexts();
    assert.deepEqual(facts.slice(facts.indexOf("29.2.2024, 23:59:59")), [
      "29.2.2024, 23:59:59", "Canon EOS 400D DIGITAL", "f/3,2", "1/1000 s", "10,3 mm", "ISO 400",
    ]);
    await page.screenshot({ path: artifact("texts-viewer-footer") });
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
  });

  it("exports one clip and says so in the singular", async () => {
    const videos = join(home.env.HOME, "Videos");
    mkdirSync(videos);
    ff("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "3", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p",
      join(videos, "clip.mp4"));
    await importFolder(videos, 2, false);
    await recordViewerNotices(page);
    await card("clip.mp4").locator(".asset-name").click();
    await page.locator(".grid-viewport").focus();
    await page.keyboard.press("Enter");
    await page.locator(".viewer").waitFor();
    await page.keyboard.press("Control+Shift+A");
    const editor = page.locator("section.audio-trim.video-trim");
    const exportButton = editor.getByRole("button", { name: "Bereiche exportieren" });
    await until(() => exportButton.isEnabled(), { timeout: 60000, what: "export possible" });
    assert.equal(await editor.locator(".audio-trim-count").innerText(), "0 Marker · 1 Bereich · 1 ausgewählt");
    await exportButton.click();
    await until(() => page.evaluate(() => window.__viewerNotices.includes("1 Videoclip exportiert")),
      { timeout: 60000, what: `notice "1 Videoclip exportiert"` });
    await page.screenshot({ path: artifact("texts-one-clip-exported") });
  });
});
