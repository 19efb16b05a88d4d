// The German text of a failed command, shown as it came: the core's error text, or the message
// of an error the page itself threw.

/** The text of a failed call, shown unchanged. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
