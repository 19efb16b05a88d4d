// One long conversion against the real core: "In MP4 konvertieren" on a single MOV fills the
// bar by FFmpeg's position while the count still says "0 von 1".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

describe("conversion progress", () => {
  let home, bridge, ui, folder;
  const lastPayload = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;

  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "Filme");
    mkdirSync(folder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine",
      "-t", "12", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", join(folder, "Lang.mov")]);
    bridge = await startBridge(home);
    // The standard template encodes no faster than the clip plays, so the run lasts about 12 s
    // and reports its position on the way.
    const standard = "ffmpeg -i {input} -vf realtime -c:v libx264 -preset ultrafast -c:a aac {output}";
    ui = await openPage(bridge, { storage: { "lumarko-video-encoding-v1": JSON.stringify({ high: "", standard, small: "" }) } });
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await ui.page.locator(".empty-state button").click();
    await until(async () => (await lastPayload("import-progress"))?.running === false && (await lastPayload("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await ui.page.locator(".status-count", { hasText: "Gesamt: 1" }).waitFor({ timeout: 20000 });
    await expectNoMessage(ui.page);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("shows the running file's share in the bar while the count stays per file", async () => {
    const page = ui.page;
    await page.locator('.asset-card[data-index="0"]').click({ button: "right" });
    await page.locator(".grid-context-menu button", { hasText: "Effekte" }).first().hover();
    await page.locator(".grid-context-menu button", { hasText: "In MP4 konvertieren" }).first().click();
    const panel = page.locator(".progress-panel", { hasText: "MP4-Konvertierung" });
    await panel.waitFor({ timeout: 20000 });
    const bar = panel.locator("progress");
    // Halfway through, not yet done: the bar stands between 0 and 1 while the text says 0 of 1.
    const seen = await until(async () => {
      const value = Number(await bar.getAttribute("value"));
      const detail = await panel.locator(".progress-detail").textContent();
      return value >= 0.3 && value < 1 ? { value, detail, max: await bar.getAttribute("max") } : null;
    }, { timeout: 60000, every: 100, what: "a share of the running file in the bar" });
    await page.screenshot({ path: artifact("conversion-progress-running") });
    assert.equal(seen.max, "1");
    assert.equal(seen.detail, "0 von 1 · Lang.mov");
    const reports = (await bridge.timeline()).filter((e) => e.line?.event === "media-conversion-progress").map((e) => e.line.payload);
    const request = (await bridge.timeline()).find((e) => e.cmd === "convert_video_to_mp4").args.requestId;
    assert.ok(reports.length > 0 && reports.every((r) => r.request_id === request), JSON.stringify(reports));

    await panel.waitFor({ state: "detached", timeout: 60000 });
    const status = await page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
    // The new copy becomes the selection, and the line says so.
    assert.equal(status, "MP4-Konvertierung: 1 fertig, 0 Fehler · jetzt ausgewählt");
    assert.ok(existsSync(join(folder, "Lang.mov.mp4")));
  });
});
