import { afterEach, describe, expect, it } from "vitest";
import { loadWebFont } from "./webFont";

describe("loadWebFont", () => {
  afterEach(() => {
    document.head.querySelectorAll("link").forEach((link) => link.remove());
  });

  it("applies the font's style sheet only once it has loaded", () => {
    loadWebFont("https://fonts.example/css2?family=Outfit");
    const sheets = document.head.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]');
    expect(sheets).toHaveLength(1);
    expect(sheets[0].href).toBe("https://fonts.example/css2?family=Outfit");
    expect(sheets[0].media).toBe("print");
    expect(sheets[0].getAttribute("onload")).toBeNull();
    sheets[0].dispatchEvent(new Event("load"));
    expect(sheets[0].media).toBe("all");
  });

  it("adds nothing when the build names no font", () => {
    loadWebFont("");
    expect(document.head.querySelectorAll("link")).toHaveLength(0);
  });
});
