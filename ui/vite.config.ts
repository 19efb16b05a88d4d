// Build of the web interface; the CMake build passes the output folder and embeds it.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The tests run in a zone away from UTC, so a capture time shown in local time would show.
process.env.TZ ??= "Europe/Berlin";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: process.env.LUMARKO_UI_OUT ?? "dist",
    emptyOutDir: true,
    // One script and one style sheet, as the embedded table expects.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // Non-ASCII letters escaped: an all-ASCII script is decoded and scanned as one-byte text,
    // which takes the page's start less time than the same script with a few umlauts in it.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/testing/setup.ts"],
    // Whole-page renders in jsdom take seconds on a loaded machine (the suite runs beside the others).
    testTimeout: 30000,
    // Sheets read as text (the look test) keep their content; imported sheets stay empty.
    css: { include: [/\.css\?raw$/] },
  },
});
