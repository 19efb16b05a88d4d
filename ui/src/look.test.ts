// The page's look: sheets take every colour from the root's custom properties, and the page's
// texts hold only symbols that the page's font on a stock Debian desktop (DejaVu Sans) draws.
import { describe, expect, it } from "vitest";

const sheets = import.meta.glob<string>("./**/*.css", { query: "?raw", import: "default", eager: true });
const sources = import.meta.glob<string>(["./**/*.ts", "./**/*.tsx", "!./**/*.test.*", "!./testing/**"],
  { query: "?raw", import: "default", eager: true });

const namedColours = new Set((
  "aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown burlywood " +
  "cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan darkgoldenrod darkgray " +
  "darkgreen darkgrey darkkhaki darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen " +
  "darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue dimgray dimgrey dodgerblue " +
  "firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite gold goldenrod gray green greenyellow grey honeydew " +
  "hotpink indianred indigo ivory khaki lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan " +
  "lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen lightskyblue lightslategray " +
  "lightslategrey lightsteelblue lightyellow lime limegreen linen magenta maroon mediumaquamarine mediumblue " +
  "mediumorchid mediumpurple mediumseagreen mediumslateblue mediumspringgreen mediumturquoise mediumvioletred " +
  "midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive olivedrab orange orangered orchid " +
  "palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru pink plum powderblue purple " +
  "rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown seagreen seashell sienna silver skyblue " +
  "slateblue slategray slategrey snow springgreen steelblue tan teal thistle tomato turquoise violet wheat white " +
  "whitesmoke yellow yellowgreen"
).split(" "));

/** The fixed colours in a sheet's declarations (custom property definitions included), as "selector: value". */
function fixedColours(css: string): string[] {
  const found: string[] = [];
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  for (const rule of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    for (const decl of rule[2].split(";")) {
      const colon = decl.indexOf(":");
      if (colon < 0) continue;
      const value = decl.slice(colon + 1);
      const hits = [
        ...value.match(/#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(/gi) ?? [],
        ...(value.match(/\b[a-z]+\b/gi) ?? []).filter((w) => namedColours.has(w.toLowerCase())),
      ];
      for (const h of hits) found.push(`${rule[1].trim()}: ${h}`);
    }
  }
  return found;
}

/** The root block of the main sheet: the palette's keys and the sheets' own tones. */
function paletteDefinition(): { start: number; end: number; css: string } {
  const css = sheets["./style.css"];
  const start = css.indexOf(":root {");
  return { start, end: css.indexOf("}", start) + 1, css };
}

describe("style sheets", () => {
  it("find fixed colours of every notation", () => {
    expect(fixedColours(".a { color: #fff; border: 1px solid RGBA(0, 0, 0, 0.2) } .b { background: white; }")).toEqual([
      ".a: #fff", ".a: RGBA(", ".b: white",
    ]);
    expect(fixedColours(".a { color: var(--text, #abc); --x: hsl(0 0% 50%); }")).toEqual([".a: #abc", ".a: hsl("]);
    expect(fixedColours(".a { color: var(--text-inverse); background: transparent; border-color: currentColor; }"
      + " .white-space { white-space: nowrap; } /* #fff */")).toEqual([]);
  });

  it("take every colour from the custom properties on the root", () => {
    expect(Object.keys(sheets)).toContain("./style.css");
    const root = paletteDefinition();
    expect(root.start).toBeGreaterThanOrEqual(0);
    const outside: string[] = [];
    for (const [name, css] of Object.entries(sheets)) {
      const rest = name === "./style.css" ? root.css.slice(0, root.start) + root.css.slice(root.end) : css;
      for (const hit of fixedColours(rest)) outside.push(`${name} ${hit}`);
    }
    expect(outside).toEqual([]);
  });

  it("take colours only from properties the root defines", () => {
    const root = paletteDefinition();
    const defined = new Set([...root.css.slice(root.start, root.end).matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
    const colourProperty = /^(color|background(-color)?|border(-(top|right|bottom|left))?(-color)?|outline(-color)?|box-shadow|accent-color|caret-color|fill|stroke)$/;
    const unknown: string[] = [];
    for (const [name, css] of Object.entries(sheets)) {
      for (const decl of css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([\w-]+)\s*:([^;{}]*)/g)) {
        if (!colourProperty.test(decl[1])) continue;
        for (const m of decl[2].matchAll(/var\((--[\w-]+)/g)) if (!defined.has(m[1])) unknown.push(`${name} ${decl[1]}: ${m[1]}`);
      }
    }
    expect(unknown).toEqual([]);
  });
});

// Symbols outside Latin-1 that DejaVu Sans (fonts-dejavu-core, installed by scripts/setup) draws;
// tests/ui/glyphs.sh checks them against the installed font's charset. A symbol the font lacks
// becomes an icon in widgets/icons.tsx.
const fontSymbols = "–—‘‚“„•…‹›Ⅱ←→↓↘↶↷−⌃⌘⌥⌫▦▧▲▶▸▼▾◩★☰♪♫♲⚠✎✓✕❚⠿";

function drawable(ch: string): boolean {
  const c = ch.codePointAt(0) ?? 0;
  return c === 0x0a || c === 0x09 || (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff) || fontSymbols.includes(ch);
}

// Symbols still to be replaced by icons in views that are being reworked; an entry must go once
// its view has the icon, or this test fails.
const pending: string[] = [];

describe("the page's texts", () => {
  it("hold only symbols that the page's font draws", () => {
    const names = Object.keys(sources);
    expect(names).toContain("./widgets/icons.tsx");
    const missing: string[] = [];
    for (const [name, text] of Object.entries(sources)) {
      for (const ch of new Set(text)) {
        if (!drawable(ch)) missing.push(`${name}: U+${(ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, "0")}`);
      }
    }
    expect(missing.sort()).toEqual(pending);
  });
});
