// Place keys of the place tree, built from a place's parts the way the core builds them.

const continents = ["europa", "afrika", "asien", "nordamerika", "südamerika", "ozeanien", "antarktika", "antarktis"];

/** A place key from its parts, outermost first; a leading continent is dropped when more follows. */
export function placeKeyFromParts(raw: readonly string[]): string | null {
  let parts = raw.map((p) => p.trim()).filter(Boolean);
  if (parts.length > 1 && continents.includes(parts[0].toLowerCase())) parts = parts.slice(1);
  if (parts.length === 0) return null;
  // Only A to Z are lowered, as the core does.
  return `place:${parts.map((p) => p.replace(/[A-Z]/g, (c) => c.toLowerCase())).join(" › ")}`;
}
