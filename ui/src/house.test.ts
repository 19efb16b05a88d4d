// The page's house rules, read from its sources: commands leave only through api/, the client
// names only commands the core has, no module imports itself back through others, and the
// folders stand in layers: no folder reaches back to one that imports it, nor to the top files.
import { describe, expect, it } from "vitest";
import commandTable from "../../src/app/command_table.def?raw";

// Every module of the page as text, by its path below src/; tests are not part of the page.
const text = new Map(
  Object.entries(import.meta.glob<string>(["./**/*.ts", "./**/*.tsx", "!./**/*.test.ts", "!./**/*.test.tsx", "!./**/*.d.ts"], {
    query: "?raw", import: "default", eager: true,
  })).map(([path, src]) => [path.slice(2), src]),
);
// Comments may name a command; "://" of an address is no comment.
const code = (src: string) => src.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:])\/\/[^\n]*/g, "$1");
const commandNames = new Set(
  [...commandTable.matchAll(/^\s*[A-Z]+\(([a-z0-9_]+)\s*,/gm)].map((m) => m[1]),
);
// Only the client and the shell library (the transport and its window calls) may post a message.
const sendsItself = (file: string) => file.startsWith("api/") || file === "shell/core.ts";

describe("commands", () => {
  it("are read from the core's command table", () => expect(commandNames.size).toBeGreaterThan(150));

  it("are named nowhere outside api/", () => {
    const found: string[] = [];
    for (const [file, src] of text) {
      if (file.startsWith("api/")) continue;
      for (const m of code(src).matchAll(/["'`]([a-z0-9_]+)["'`]/g))
        if (commandNames.has(m[1])) found.push(`${file}: ${m[1]}`);
    }
    expect(found).toEqual([]);
  });

  it("leave only through the client: nobody else imports the transport's invoke", () => {
    const found = [...text]
      .filter(([file, src]) => !sendsItself(file) && /import\s*\{[^}]*\binvoke\b[^}]*\}\s*from\s*["'][./]*shell\/core["']/.test(src))
      .map(([file]) => file);
    expect(found).toEqual([]);
  });

  it("the client sends are all commands the core knows", () => {
    const client = text.get("api/client.ts") ?? "";
    const sent = [...client.matchAll(/\bcall<[^(]*>\("([^"]+)"/g)].map((m) => m[1]);
    expect(sent.length).toBeGreaterThan(150);
    expect(sent.filter((n) => !commandNames.has(n))).toEqual([]);
  });
});

/** The module path an import names, relative to the importing module's folder. */
function joinPath(from: string, target: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const p of target.split("/")) {
    if (p === "..") parts.pop();
    else if (p !== ".") parts.push(p);
  }
  return parts.join("/");
}

describe("imports", () => {
  const edges = new Map<string, string[]>();
  for (const [file, src] of text) {
    const targets: string[] = [];
    for (const m of src.matchAll(/(?:^|[\n;])\s*(?:import|export)\s[^"';]*?["'](\.{1,2}\/[^"']+)["']/g)) {
      const base = joinPath(file, m[1]);
      const hit = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((c) => text.has(c));
      if (hit) targets.push(hit);
    }
    edges.set(file, targets);
  }

  it("are found for the page's modules", () => expect(edges.get("main.tsx")?.length).toBeGreaterThan(0));

  it("form no circle, type imports included", () => {
    const circles: string[] = [];
    const state = new Map<string, "open" | "done">();
    const path: string[] = [];
    const visit = (f: string) => {
      state.set(f, "open");
      path.push(f);
      for (const t of edges.get(f) ?? []) {
        if (state.get(t) === "open") circles.push([...path.slice(path.indexOf(t)), t].join(" → "));
        else if (!state.has(t)) visit(t);
      }
      path.pop();
      state.set(f, "done");
    };
    for (const f of [...edges.keys()].sort()) if (!state.has(f)) visit(f);
    expect(circles).toEqual([]);
  });

  // One folder's arrow to another, with the first import that draws it.
  const folderOf = (file: string) => (file.includes("/") ? file.slice(0, file.indexOf("/")) : "");
  const folderEdges = new Map<string, Map<string, string>>();
  for (const [file, targets] of edges)
    for (const t of targets) {
      const [from, to] = [folderOf(file), folderOf(t)];
      if (from === to) continue;
      const out = folderEdges.get(from) ?? new Map<string, string>();
      if (!out.has(to)) out.set(to, `${file} → ${t}`);
      folderEdges.set(from, out);
    }

  it("leave the top files to the page's start", () => {
    const up = [...folderEdges].filter(([from]) => from !== "").flatMap(([, out]) => (out.has("") ? [out.get("")] : []));
    expect(up).toEqual([]);
  });

  it("run between folders one way only", () => {
    const back: string[] = [];
    const state = new Map<string, "open" | "done">();
    const path: string[] = [];
    const visit = (f: string) => {
      state.set(f, "open");
      path.push(f);
      for (const [t, why] of folderEdges.get(f) ?? []) {
        if (state.get(t) === "open") back.push(`${[...path.slice(path.indexOf(t)), t].join(" → ")} (${why})`);
        else if (!state.has(t)) visit(t);
      }
      path.pop();
      state.set(f, "done");
    };
    for (const f of [...folderEdges.keys()].sort()) if (!state.has(f)) visit(f);
    expect(back).toEqual([]);
  });
});
