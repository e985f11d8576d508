import { readdirSync } from "node:fs";
import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import react from "eslint-plugin-react";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Folder boundaries of the pages. `src/app` (routes, providers, root state) may import anything;
// each folder under `src/features` may import the shared folders (every other folder of `src`)
// but never another feature; the shared folders import neither features nor `app`.
const folders = (path) =>
  readdirSync(new URL(path, import.meta.url), { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => entry.name);
const features = folders("./src/features");
const sharedFolders = folders("./src").filter((name) => name !== "app" && name !== "features");

const boundaryZones = [
  ...features.map((feature) => ({
    target: `./src/features/${feature}`,
    from: "./src/features",
    except: [`./${feature}`],
    message: "A feature imports shared folders only; move what two features share out of src/features.",
  })),
  {
    target: sharedFolders.map((name) => `./src/${name}`),
    from: ["./src/features", "./src/app"],
    message: "Shared folders never import a feature or the app root.",
  },
];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // A variable that a closure reads before its one assignment (a clean-up set up early) stays `let`.
      "prefer-const": ["error", { ignoreReadBeforeAssign: true }],
      // Parameters named with a leading underscore stand in for a signature and are not used on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  { files: ["src/**/*.{ts,tsx}"], ...react.configs.flat.recommended },
  { files: ["src/**/*.{ts,tsx}"], ...react.configs.flat["jsx-runtime"] },
  { files: ["src/**/*.{ts,tsx}"], ...reactHooks.configs.flat.recommended },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    settings: { react: { version: "detect" } },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { import: importPlugin },
    settings: { "import/resolver": { node: { extensions: [".ts", ".tsx", ".js", ".mjs"] } } },
    rules: {
      "import/no-restricted-paths": ["error", { zones: boundaryZones }],
      // A relative import that does not resolve would slip past the boundary check.
      "import/no-unresolved": ["error", { ignore: ["^[^.]"] }],
    },
  },
  {
    files: ["*.{js,ts}", "scripts/**/*.mjs", "e2e/**/*.mjs"],
    languageOptions: { globals: globals.node },
  },
);
