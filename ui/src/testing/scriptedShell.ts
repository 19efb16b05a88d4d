// A stand-in for the desktop shell's message handler in component tests: every command goes to
// `answer`; its value is the reply, a thrown value a failed command with that text.
export type ShellCall = { cmd: string; args: Record<string, unknown> };

export function scriptedShell(answer: (cmd: string, args: Record<string, unknown>) => unknown): ShellCall[] {
  const calls: ShellCall[] = [];
  window.webkit = {
    messageHandlers: {
      lumarko: {
        postMessage: async (m) => {
          const { cmd, args } = m as ShellCall;
          calls.push({ cmd, args });
          try {
            return JSON.stringify({ ok: true, reply: await answer(cmd, args) });
          } catch (e) {
            return JSON.stringify({ ok: false, reply: String(e) });
          }
        },
      },
    },
  };
  return calls;
}
