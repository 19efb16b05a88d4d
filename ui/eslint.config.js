// Lint of the web interface: TypeScript's rules, the promise rules that need types, the rules of
// hooks, and no rejection dropped without a word. tests/ui/lint.sh runs it in the test suite.
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

// A `.catch` handler that ignores its error (`() => {}`, `() => null`, …) swallows a rejection: it
// must show the error or carry a comment, inside it or on the line above, saying why it may go.
const silentCatch = {
  meta: { type: "problem", messages: { silent: "Verschluckte Ablehnung: den Fehler zeigen oder im Kommentar begründen, warum er entfallen darf." } },
  create(context) {
    const source = context.sourceCode;
    return {
      "CallExpression[callee.property.name='catch'] > :matches(ArrowFunctionExpression, FunctionExpression).arguments"(fn) {
        const error = source.getDeclaredVariables(fn).find((v) => v.name === fn.params[0]?.name);
        if (fn.params.length > 0 && (!error || error.references.length > 0)) return;
        const line = fn.loc.start.line;
        const explained = source.getAllComments().some((c) =>
          (c.range[0] >= fn.range[0] && c.range[1] <= fn.range[1]) || c.loc.end.line === line - 1 || c.loc.start.line === line);
        if (!explained) context.report({ node: fn, messageId: "silent" });
      },
    };
  },
};

export default defineConfig(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks, lumarko: { rules: { "no-silent-catch": silentCatch } } },
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/await-thenable": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true }],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "lumarko/no-silent-catch": "error",
    },
  },
);
