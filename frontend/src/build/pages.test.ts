// @vitest-environment node
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";

const root = join(import.meta.dirname, "..", "..");
let outDir: string;
let indexHtml: string;
let overlayHtml: string;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "talvo-pages-"));
  await build({ root, configFile: join(root, "vite.config.ts"), logLevel: "silent", build: { outDir, emptyOutDir: true } });
  indexHtml = readFileSync(join(outDir, "index.html"), "utf8");
  overlayHtml = readFileSync(join(outDir, "overlay.html"), "utf8");
}, 120000);

afterAll(() => rmSync(outDir, { recursive: true, force: true }));

const localRefs = (html: string) =>
  [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]).filter((ref) => !/^https?:/.test(ref));

describe("built pages", () => {
  it("mount into their own roots", () => {
    expect(indexHtml).toContain('<div id="root"></div>');
    expect(overlayHtml).toContain('<div id="overlay-root"></div>');
    expect(overlayHtml).toContain("<title>Talvo Overlay</title>");
  });

  it("refer to their files by relative paths that exist, so they load from the application's own scheme", () => {
    for (const html of [indexHtml, overlayHtml]) {
      const refs = localRefs(html);
      expect(refs.length).toBeGreaterThan(1);
      for (const ref of refs) {
        expect(ref.startsWith("./")).toBe(true);
        expect(() => readFileSync(join(outDir, ref))).not.toThrow();
      }
    }
  });

  it("share one script chunk between the two pages", () => {
    const scripts = (html: string) => new Set(localRefs(html).filter((r) => r.endsWith(".js")));
    const shared = [...scripts(indexHtml)].filter((r) => scripts(overlayHtml).has(r));
    expect(shared).toHaveLength(1);
    expect(readdirSync(join(outDir, "assets")).filter((f) => f.endsWith(".js"))).toHaveLength(3);
  });

  it("run no inline script or event handler, which their content security policy refuses", () => {
    for (const html of [indexHtml, overlayHtml]) {
      const scripts = [...html.matchAll(/<script\b([^>]*)>/g)].map((m) => m[1]);
      expect(scripts.length).toBeGreaterThan(0);
      for (const attributes of scripts) expect(attributes).toMatch(/\bsrc="\.\//);
      expect(html).not.toMatch(/<[^>]*\son[a-z]+=/i);
      expect(html).not.toMatch(/(?:src|href)="javascript:/i);
    }
  });
});
