// A PNG with opaque, half-transparent and clear parts: the grid's thumbnail shows the clear part in
// the tile colour and blends the half-transparent one, and the viewer shows the original over
// its checkerboard, never black. The folder picker the grid's button opens carries its title.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const hex = (text) => {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text.trim());
  assert.ok(m, `colour ${text}`);
  return m.slice(1).map((h) => parseInt(h, 16));
};
// One pixel of a saved screenshot, read by libvips.
const pixel = (file, x, y) => execFileSync("vips", ["getpoint", file, String(Math.round(x)), String(Math.round(y))])
  .toString().trim().split(/\s+/).slice(0, 3).map(Number);
const near = (got, want, tolerance, what) =>
  assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= tolerance), `${what}: ${got} is not near ${want}`);

describe("transparent pictures", () => {
  let home, bridge, ui, page, tile, square;

  // Where the thirds of the picture lie in an element that shows it with object-fit: contain, in
  // the element's own pixels: x of each third's middle and y of the middle.
  const thirds = (locator) => locator.evaluate((img) => {
    const scale = Math.min(img.clientWidth / img.naturalWidth, img.clientHeight / img.naturalHeight);
    const w = img.naturalWidth * scale, h = img.naturalHeight * scale;
    const left = (img.clientWidth - w) / 2, top = (img.clientHeight - h) / 2;
    return { xs: [1, 3, 5].map((k) => left + (w * k) / 6), y: top + h / 2 };
  });

  before(async () => {
    home = freshHome();
    const folder = join(home.env.HOME, "Logos");
    mkdirSync(folder);
    // Left third opaque red, middle blue at alpha 128, right third clear over stored black.
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i",
      "color=c=black:s=96x48,format=rgba,geq=r='if(lt(X,32),255,0)':g='0':b='if(between(X,32,63),255,0)':a='if(lt(X,32),255,if(lt(X,64),128,0))'",
      "-frames:v", "1", join(folder, "logo.png")]);
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await expectNoMessage(page);
    [tile, square] = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return [style.getPropertyValue("--thumbnail-background"), style.getPropertyValue("--transparency-square")];
    }).then((c) => c.map(hex));
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("asks for the added folder under the button's title", async () => {
    const dialogs = (await bridge.timeline()).filter((e) => e.line?.dialog).map((e) => e.line.dialog);
    assert.deepEqual(dialogs.map((d) => [d.kind, d.title]), [["pick_folder", "Ordner hinzufügen"]]);
  });

  it("shows clear parts of the thumbnail in the tile colour and blends half-clear ones", async () => {
    const thumb = page.locator(".asset-card img.thumbnail").first();
    await thumb.waitFor({ timeout: 20000 });
    await until(() => thumb.evaluate((img) => img.complete && img.naturalWidth > 0), { what: "thumbnail load" });
    const shot = artifact("transparency-grid-thumbnail");
    await thumb.screenshot({ path: shot });
    await page.screenshot({ path: artifact("transparency-grid") });
    const { xs, y } = await thirds(thumb);
    near(pixel(shot, xs[0], y), [255, 0, 0], 12, "opaque red");
    near(pixel(shot, xs[1], y), [tile[0] * 127 / 255, tile[1] * 127 / 255, 128 + tile[2] * 127 / 255], 12, "half-clear blue");
    near(pixel(shot, xs[2], y), tile, 6, "clear part");
  });

  it("shows the original in the viewer over the checkerboard", async () => {
    await page.locator(".asset-card").first().click();
    await page.locator(".grid-viewport").focus();
    await page.keyboard.press("Space");
    const image = page.locator(".viewer[role=dialog] .viewer-image");
    await image.waitFor();
    await image.evaluate((img) => img.decode());
    assert.match(await image.evaluate((img) => img.currentSrc), /^http:\/\/127\.0\.0\.1:\d+\//);
    const shot = artifact("transparency-viewer-image");
    await image.screenshot({ path: shot });
    await page.screenshot({ path: artifact("transparency-viewer") });
    const { xs, y } = await thirds(image);
    near(pixel(shot, xs[0], y), [255, 0, 0], 12, "opaque red");
    const seen = new Set();
    for (const dy of [-6, -2, 2, 6]) {
      const p = pixel(shot, xs[2], y + dy);
      const isTile = p.every((v, i) => Math.abs(v - tile[i]) <= 6), isSquare = p.every((v, i) => Math.abs(v - square[i]) <= 6);
      assert.ok(isTile || isSquare, `clear part shows ${p}, neither square colour`);
      seen.add(isTile ? "tile" : "square");
    }
    // Rows 4 px apart cross from one 8 px square into the next.
    assert.equal(seen.size, 2, "a checkerboard of both colours");
    await page.keyboard.press("Escape");
  });
});
