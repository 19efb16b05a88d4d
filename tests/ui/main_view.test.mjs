// The main view as a new user meets it, on one imported folder of 30 pictures, a fake PNG, a
// cut JPEG and an empty JPEG: range selection, the similarity field, focus frame and Tab
// stops, the status text, invalid searches, menus on half-hidden cards, the list columns, the
// layout at ordinary window sizes, and the ways back to "Alle Ordner".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

describe("main view on an imported folder", () => {
  let home, bridge, ui, page, folder;
  const card = (i) => page.locator(`.asset-card[data-index="${i}"]`);
  const toggle = (i) => card(i).locator(".selection-toggle");
  const selected = async () => page.locator(".selection-status").innerText();
  const status = () => page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const lastPayload = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const search = async (text) => {
    if (!(await page.locator(".search-field input").count())) await page.keyboard.press("Control+f");
    await page.locator(".search-field input").fill(text);
  };
  const menuEntry = async (i, label) => {
    // The shield an earlier entry left takes the first press.
    const shield = page.locator(".grid-context-click-shield");
    if (await shield.count()) await shield.click();
    // Near the card's top, which is in view: a pointer cannot click what the grid hides.
    await card(i).click({ button: "right", position: { x: 60, y: 30 } });
    await page.locator(".grid-context-menu button", { hasText: label }).first().click();
  };
  const closeSearch = async () => {
    if (!(await page.locator(".search-field input").count())) return;
    await page.locator(".search-field input").fill("");
    await page.keyboard.press("Control+f");
    await page.locator(".asset-card img.thumbnail").first().waitFor();
  };

  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "Fotos");
    mkdirSync(folder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v", "30", join(folder, "b%03d.png")]);
    writeFileSync(join(folder, "fake.png"), "kein PNG");
    writeFileSync(join(folder, "kaputt.jpg"), execFileSync("convert", ["-size", "64x48", "xc:red", "jpg:-"]).subarray(0, 40));
    writeFileSync(join(folder, "leer.jpg"), "");
    bridge = await startBridge(home);
    // By name, so that the three files without a preview come last.
    ui = await openPage(bridge, { viewport: { width: 1400, height: 900 }, storage: { "lumarko-sort:source": "name_asc" } });
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await page.locator(".empty-state button").click();
    await until(async () => (await lastPayload("import-progress"))?.running === false && (await lastPayload("thumbnail-progress"))?.running === false,
      { timeout: 60000, what: "import and thumbnail pass" });
    await page.locator(".status-count", { hasText: "Gesamt: 33" }).waitFor({ timeout: 20000 });
    await page.locator(".cleanup-warning").waitFor({ timeout: 20000 });
    await sleep(500);
    await expectNoMessage(page);
    await page.locator(".asset-card img.thumbnail").first().waitFor({ timeout: 20000 });
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("Shift on a selection toggle selects the range from the anchor", async () => {
    await toggle(0).click();
    assert.equal(await selected(), "Auswahl: 1");
    await toggle(14).click({ modifiers: ["Shift"] });
    await until(async () => (await selected()) === "Auswahl: 15", { what: "the range", timeout: 5000 });
    const shown = await page.locator(".asset-card.selected").evaluateAll((cs) => cs.map((c) => Number(c.dataset.index)));
    assert.deepEqual(shown.sort((a, b) => a - b), Array.from({ length: 15 }, (_, i) => i));
    const span = (await bridge.timeline()).filter((e) => e.cmd === "list_assets").pop().args;
    assert.deepEqual([span.offset, span.limit], [0, 15]);
  });

  it("the focus frame leaves the card's name and size free", async () => {
    // Card 0 is selected: focused and selected draw the widest frame.
    await card(0).click({ position: { x: 60, y: 60 } });
    await page.locator('.asset-card.focused.selected[data-index="0"]').waitFor();
    const m = await card(0).evaluate((c) => {
      const after = getComputedStyle(c, "::after");
      // The widest inner ring, as "… 0px 0px 0px 5px inset".
      const ring = Math.max(0, ...[...after.boxShadow.matchAll(/(\d+(?:\.\d+)?)px inset/g)].map((x) => Number(x[1])));
      const frameInner = c.getBoundingClientRect().left + parseFloat(after.left) + parseFloat(after.borderLeftWidth) + ring;
      const firstLetter = (el) => {
        const r = document.createRange();
        r.setStart(el.firstChild, 0);
        r.setEnd(el.firstChild, 1);
        return r.getBoundingClientRect().left;
      };
      return { frameInner, name: firstLetter(c.querySelector(".asset-name")), detail: firstLetter(c.querySelector(".asset-detail")) };
    });
    await card(0).screenshot({ path: artifact("focus-frame") });
    assert.ok(m.name >= m.frameInner && m.detail >= m.frameInner, JSON.stringify(m));
  });

  it("the grid is one Tab stop; Tab reaches the focused card's toggle, then the status bar", async () => {
    await card(1).click({ position: { x: 60, y: 60 } });
    assert.equal(await page.evaluate(() => document.activeElement.className), "grid-viewport");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".asset-card")?.dataset.index), "1");
    assert.equal(await page.evaluate(() => document.activeElement.className), "selection-toggle");
    await page.keyboard.press("Space");
    await until(async () => (await selected()) === "Auswahl: 14", { what: "toggle by keyboard", timeout: 5000 });
    let tabs = 0;
    while (!(await page.evaluate(() => !!document.activeElement.closest(".statusbar"))) && tabs < 50) {
      await page.keyboard.press("Tab");
      tabs++;
    }
    assert.equal(tabs, 1);
  });

  it("Ähnlichkeit takes typed digits and clamps them on Enter, on leaving and on the arrow keys", async () => {
    const input = page.locator(".similarity-control input");
    const stored = () => page.evaluate(() => localStorage.getItem("lumarko-similar-distance"));
    await input.click();
    await input.press("Control+a");
    await input.pressSequentially("3");
    assert.equal(await input.inputValue(), "3");
    await input.pressSequentially("0");
    assert.equal(await input.inputValue(), "30");
    await input.press("Enter");
    assert.equal(await stored(), "30");
    await input.press("Control+a");
    await input.pressSequentially("99");
    await input.press("Tab");
    assert.deepEqual([await input.inputValue(), await stored()], ["48", "48"]);
    await input.press("ArrowUp");
    assert.equal(await input.inputValue(), "48");
    await input.press("ArrowDown");
    assert.deepEqual([await input.inputValue(), await stored()], ["47", "47"]);
  });

  it("the status text has its room beside the preview warning, whose count matches its cards", async () => {
    await toggle(1).click();
    await until(async () => (await status()) === "Auswahl geändert", { what: "status text", timeout: 5000 });
    await page.locator(".statusbar").screenshot({ path: artifact("status-text-with-warning") });
    const area = await page.locator(".status-detail").evaluate((t) => [t.scrollWidth, t.clientWidth]);
    assert.ok(area[0] <= area[1], `status text ${area[0]} px in ${area[1]} px`);
    // The core counts recorded thumbnail failures; the empty file is never tried.
    assert.equal(await page.locator(".cleanup-warning").innerText(), "2 Vorschaufehler · Aufräumen");
    assert.equal(await page.locator("button.cleanup-warning").count(), 1);
    const grid = page.locator(".grid-viewport");
    await grid.evaluate((g) => (g.scrollTop = g.scrollHeight));
    await until(async () => (await page.locator(".thumbnail.placeholder:not(.pulse)").count()) === 3, { what: "the three cards without preview" });
    await page.locator(".asset-card", { hasText: "leer.jpg" }).screenshot({ path: artifact("empty-file-card") });
    const failed = await page.locator(".preview-failed").evaluateAll((ps) => ps.map((p) => p.closest(".asset-card").querySelector(".asset-name").textContent).sort());
    assert.deepEqual(failed, ["fake.png", "kaputt.jpg"]);
    await grid.evaluate((g) => (g.scrollTop = 0));
  });

  for (const [query, error] of [
    ["* ort", "Nach ort fehlt ein Suchwert"],
    ["* breite >=abc", "Ungültige Breite: ganze nichtnegative Pixelzahl mit >, <, >=, <= oder = verwenden"],
    ["* dauer 1::30", "Ungültige Laufzeit: Sekunden, M:SS oder H:MM:SS mit >, <, >=, <= oder = verwenden"],
  ]) {
    it(`the invalid search "${query}" shows its whole error where the results would be`, async () => {
      await search(query);
      await until(async () => (await status()) === error, { what: "the error text", timeout: 5000 });
      await page.locator(".empty-state h2", { hasText: "Suche nicht lesbar" }).waitFor({ timeout: 5000 });
      assert.equal(await page.locator(".empty-state p").textContent(), error);
      await page.screenshot({ path: artifact(`invalid-search-${query.replace(/[^a-z0-9]+/gi, "-")}`) });
      const area = await page.locator(".status-detail").evaluate((t) => [t.scrollWidth, t.clientWidth]);
      assert.ok(area[0] <= area[1], `error ${area[0]} px in ${area[1]} px`);
      assert.equal(await page.locator(".toolbar-counts").innerText(), "0 Dateien · 0 B");
      assert.equal(await page.locator(".asset-card").count(), 0);
    });
  }

  it("a right click on a card cut off at the bottom keeps its menu open", async () => {
    await closeSearch();
    const grid = await page.locator(".grid-viewport").boundingBox();
    const cut = await page.locator(".asset-card").evaluateAll((cs, bottom) => {
      const c = cs.find((x) => {
        const r = x.getBoundingClientRect();
        return r.top < bottom - 40 && r.bottom > bottom + 10;
      });
      return c ? Number(c.dataset.index) : null;
    }, grid.y + grid.height);
    assert.notEqual(cut, null, "a card cut off at the bottom");
    await card(cut).click({ button: "right", position: { x: 100, y: 20 } });
    await sleep(400);
    await page.screenshot({ path: artifact("menu-on-cut-card") });
    assert.equal(await page.locator(".grid-context-menu").count(), 1);
    assert.equal(await card(cut).evaluate((c) => c.classList.contains("focused")), true);
    await page.keyboard.press("Escape");
  });

  it("the list puts names in one column and the folder label beside them", async () => {
    await page.locator(".display-button").click();
    await page.locator(".asset-card.list-mode .asset-name").nth(5).waitFor();
    const measure = () => page.locator(".asset-card.list-mode").evaluateAll((cs) => cs.slice(0, 6).map((c) => {
      const name = c.querySelector(".asset-name").getBoundingClientRect();
      const place = c.querySelector(".asset-hover-location").getBoundingClientRect();
      return { nameLeft: name.left, apart: place.left >= name.right };
    }));
    // A busy machine may measure a card before the list layout reaches it.
    let rows = await measure();
    await until(async () => new Set((rows = await measure()).map((r) => r.nameLeft)).size === 1, { timeout: 5000, what: "list layout" }).catch(() => {});
    await page.screenshot({ path: artifact("list-view") });
    assert.equal(new Set(rows.map((r) => r.nameLeft)).size, 1, JSON.stringify(rows));
    // The name's column ends before the folder label's begins.
    assert.ok(rows.every((r) => r.apart), JSON.stringify(rows));
    await page.locator(".display-button").click();
    await page.locator(".asset-card:not(.list-mode) img.thumbnail").first().waitFor();
  });

  /** What must stay readable: visible, not cut, inside the workspace, not on top of each other. */
  const layoutFaults = () => page.evaluate(() => {
    const faults = [];
    const ws = document.querySelector(".workspace").getBoundingClientRect();
    const shown = (sel) => [...document.querySelectorAll(sel)].filter((e) => e.getClientRects().length && getComputedStyle(e).display !== "none");
    const groups = [
      [".workspace-title", ".toolbar-counts", ".search-field", ".display-button", ".sort-controls", ".toolbar-actions"],
      [".status-count", ".selection-status", ".cleanup-warning", ".status-message", ".similarity-control", ".selection-actions button"],
    ];
    for (const group of groups) {
      const boxes = group.flatMap((sel) => shown(sel).map((e) => ({ sel, e, r: e.getBoundingClientRect() })));
      for (const { sel, e, r } of boxes) {
        if (r.width < 1) faults.push(`${sel} has no width`);
        if (r.left < ws.left - 0.5 || r.right > ws.right + 0.5) faults.push(`${sel} leaves the workspace (${r.left}–${r.right} of ${ws.left}–${ws.right})`);
        const text = e.matches(".status-message") ? e.querySelector("textarea") : e;
        if (text.scrollWidth > text.clientWidth + 1 && !e.matches(".search-field, .sort-controls, .toolbar-actions")) faults.push(`${sel} is cut`);
      }
      for (let i = 0; i < boxes.length; i++)
        for (let j = i + 1; j < boxes.length; j++) {
          const a = boxes[i].r, b = boxes[j].r;
          if (boxes[i].e.contains(boxes[j].e) || boxes[j].e.contains(boxes[i].e)) continue;
          if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)
            faults.push(`${boxes[i].sel} overlaps ${boxes[j].sel}`);
        }
    }
    const search = shown(".search-field")[0];
    if (search && search.getBoundingClientRect().width < 130) faults.push("the search field is narrower than 130 px");
    const bar = document.querySelector(".statusbar").getBoundingClientRect();
    if (Math.abs(bar.bottom - window.innerHeight) > 0.5) faults.push(`the status bar ends at ${bar.bottom} of ${window.innerHeight}`);
    return faults;
  });

  // The switch's state is the stored setting: with no file server the job list shows no line.
  const serverAnalysesOn = async () =>
    (await page.evaluate(() => localStorage.getItem("lumarko-server-analyses-visible"))) !== "false";

  it("with Serveranalysen off the grid still fills the window and the status bar sits at the bottom", async () => {
    assert.ok(await serverAnalysesOn(), "the switch starts on");
    await bridge.menu("server_analyses");
    await until(async () => !(await serverAnalysesOn()), { what: "switch off" });
    assert.equal(await page.locator(".server-analyses-error").count(), 0);
    await page.screenshot({ path: artifact("server-analyses-off") });
    const grid = await page.locator(".grid-viewport").boundingBox();
    const bar = await page.locator(".statusbar").boundingBox();
    assert.ok(Math.abs(grid.y + grid.height - bar.y) <= 1 && Math.abs(bar.y + bar.height - 900) <= 0.5, `grid ${JSON.stringify(grid)} bar ${JSON.stringify(bar)}`);
    assert.ok(grid.height > 2 * 190, `grid ${grid.height} px high`);
    await search("gibtesnicht");
    try {
      await page.locator(".empty-state h2", { hasText: "Keine Treffer" }).waitFor();
      await page.screenshot({ path: artifact("server-analyses-off-empty") });
      const empty = await page.locator(".empty-state").boundingBox();
      const bar2 = await page.locator(".statusbar").boundingBox();
      assert.ok(Math.abs(empty.y + empty.height - bar2.y) <= 1 && Math.abs(bar2.y + bar2.height - 900) <= 0.5, `empty ${JSON.stringify(empty)} bar ${JSON.stringify(bar2)}`);
    } finally {
      await closeSearch();
    }
  });

  it("every ordinary window size keeps title, counts, search and status readable", async () => {
    const faults = [];
    const setServer = async (on) => {
      if ((await serverAnalysesOn()) === on) return;
      await bridge.menu("server_analyses");
      await until(async () => (await serverAnalysesOn()) === on, { what: `switch ${on ? "on" : "off"}` });
    };
    for (const [width, height] of [[900, 600], [1024, 768], [1366, 768], [1600, 1000]])
      for (const server of ["on", "off"]) {
        await setServer(server === "on");
        await page.setViewportSize({ width, height });
        for (const open of [false, true]) {
          if (open !== (await page.locator(".search-field").count()) > 0) await page.keyboard.press("Control+f");
          // A status text of its own at every size.
          await page.locator(".grid-viewport").evaluate((g) => (g.scrollTop = 0));
          // That scroll's event must not close the menu opened next.
          await sleep(100);
          await menuEntry(2, "Dateiname kopieren");
          await until(async () => (await status()) !== "", { what: "status text", timeout: 5000 });
          await sleep(150);
          const name = `main-${width}x${height}-search-${open ? "open" : "closed"}-server-${server}`;
          await page.screenshot({ path: artifact(name) });
          faults.push(...(await layoutFaults()).map((f) => `${name}: ${f}`));
        }
      }
    if (await page.locator(".search-field").count()) await page.keyboard.press("Control+f");
    await page.setViewportSize({ width: 1400, height: 900 });
    assert.deepEqual(faults, []);
  });

  it("a target pane dragged to its limit leaves the workspace readable and beside it", async () => {
    const divider = page.getByRole("separator", { name: "Trenner zwischen Grid und Target" });
    const d = await divider.boundingBox();
    await page.mouse.move(d.x + 3, d.y + 300);
    await page.mouse.down();
    await page.mouse.move(0, d.y + 300, { steps: 6 });
    await page.mouse.up();
    await page.keyboard.press("Control+f");
    await menuEntry(2, "Dateiname kopieren");
    await until(async () => (await status()) !== "", { what: "status text", timeout: 5000 });
    await sleep(300);
    await page.screenshot({ path: artifact("main-target-pane-at-limit") });
    const ws = await page.locator(".workspace").boundingBox();
    const pane = await page.locator(".target-pane").boundingBox();
    const div = await divider.boundingBox();
    assert.equal(Math.round(ws.width), 320);
    assert.ok(ws.x + ws.width <= div.x + 0.5 && div.x + div.width <= pane.x + 0.5);
    assert.deepEqual(await layoutFaults(), []);
    await page.keyboard.press("Control+f");
    await divider.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Standard" }).click();
  });

  it("a folder view is left by Alle Ordner, the similar images by Ordner, and an added folder shows itself", async () => {
    const title = () => page.locator(".workspace-title").innerText();
    const menu = menuEntry;
    await menu(0, "Im Ordner zeigen");
    await until(async () => (await title()) === "Fotos", { what: "the folder view" });
    await page.locator(".folder-controls .tree-row.root", { hasText: "Alle Ordner" }).click();
    await until(async () => (await title()) === "Alle Ordner", { what: "all folders" });
    assert.equal(await page.evaluate(() => localStorage.getItem("lumarko-active-folder-path")), "");

    await menu(0, "Ähnliche Bilder finden");
    await until(async () => (await title()) === "Auswahl", { what: "the similar images" });
    await page.locator(".nav-tabs button", { hasText: "Ordner" }).click();
    await page.locator(".folder-controls .tree-row.root", { hasText: "Alle Ordner" }).click();
    await until(async () => (await title()) === "Alle Ordner", { what: "all folders again" });

    await menu(0, "Im Ordner zeigen");
    await until(async () => (await title()) === "Fotos", { what: "the folder view" });
    const added = join(home.env.HOME, "Musik");
    mkdirSync(added);
    for (const c of ["red", "blue"]) execFileSync("convert", ["-size", "32x24", `xc:${c}`, join(added, `${c}.png`)]);
    await bridge.dialogAnswer(added);
    await page.locator(".toolbar button.primary", { hasText: "Ordner hinzufügen" }).click();
    await until(async () => (await title()) === "Musik", { what: "the added folder", timeout: 20000 });
    await until(async () => (await page.locator(".toolbar-counts").innerText()).startsWith("2 Dateien"), { what: "its files", timeout: 20000 });
    await page.locator(".asset-card img.thumbnail").nth(1).waitFor({ timeout: 20000 });
    await page.screenshot({ path: artifact("added-folder-shows-itself") });
  });
});
