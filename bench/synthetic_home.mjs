// The synthetic catalogue (100,000 assets) of the page benches, written where the core of a fresh
// test home opens its catalogue. Needs a build with -DLUMARKO_BENCH=ON.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";

/** The generator of the build, or the bench ends here with a hint. */
export function syntheticGenerator(build) {
  const generator = join(build, "bench/synthetic_catalogue");
  if (!existsSync(generator)) {
    console.error(`synthetic_catalogue fehlt in ${build}/bench (mit -DLUMARKO_BENCH=ON bauen)`);
    process.exit(2);
  }
  return generator;
}

/** Writes the catalogue into the home's data folder; answers its path. */
export function writeSyntheticCatalogue(home, generator) {
  const dataDir = join(home.env.XDG_DATA_HOME, "de.tovi.lumarko");
  mkdirSync(dataDir, { recursive: true });
  const catalog = join(dataDir, "catalog.sqlite3");
  execFileSync(generator, [catalog], { stdio: "inherit" });
  return catalog;
}
