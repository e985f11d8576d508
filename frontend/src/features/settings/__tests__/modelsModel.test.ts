import { describe, expect, it } from "vitest";
import { applyProgress, formatSize, modelCardView, progressText } from "../modelsModel";
import type { ModelStatus } from "../modelsModel";

const info = (id: string) => ({ id, name: id, size_gb: 1, url: "", sha256: "", extension: "gguf" });
const status = (id: string, is_downloaded: boolean, is_downloading = false): ModelStatus => ({
  model_info: info(id),
  is_downloaded,
  is_downloading,
});

describe("modelCardView", () => {
  it.each([
    ["not downloaded", "qwen-2.5-3b", status("qwen-2.5-3b", false), undefined, { active: false, actions: { kind: "download" } }],
    ["downloading before any event", "qwen-2.5-3b", status("qwen-2.5-3b", false), 0, { active: false, actions: { kind: "downloading", percent: 0 } }],
    ["downloading seen on reopening", "qwen-2.5-3b", status("qwen-2.5-3b", false, true), undefined, { active: false, actions: { kind: "downloading", percent: undefined } }],
    ["downloaded and selectable", "qwen-2.5-3b", status("qwen-2.5-3b", true), undefined, { active: false, actions: { kind: "downloaded", canUse: true } }],
    ["downloaded and selected", "gemma-2-2b", status("gemma-2-2b", true), undefined, { active: true, actions: { kind: "downloaded", canUse: false } }],
    ["selected but missing", "gemma-2-2b", status("gemma-2-2b", false), undefined, { active: false, actions: { kind: "download" } }],
    ["speech model is never used as a rewriter", "whisper-base", status("whisper-base", true), undefined, { active: false, actions: { kind: "downloaded", canUse: false } }],
    ["no status yet", "mistral-7b", undefined, undefined, { active: false, actions: { kind: "download" } }],
  ])("%s", (_name, id, modelStatus, percent, view) => {
    expect(modelCardView(id, modelStatus, percent, "gemma-2-2b")).toEqual(view);
  });
});

describe("applyProgress", () => {
  it("records the percentage and keeps a known model in the downloading state", () => {
    const statuses = new Map([["gemma-2-2b", status("gemma-2-2b", true)]]);
    const next = applyProgress(statuses, new Map(), { model_id: "gemma-2-2b", percent: 12.34 });
    expect(next.progress).toEqual(new Map([["gemma-2-2b", 12.34]]));
    expect(next.statuses.get("gemma-2-2b")).toMatchObject({ is_downloaded: false, is_downloading: true });
    expect(statuses.get("gemma-2-2b")!.is_downloaded).toBe(true);
  });

  it("leaves an unknown model out of the statuses", () => {
    const next = applyProgress(new Map(), new Map(), { model_id: "mistral-7b", percent: 5 });
    expect(next.statuses).toEqual(new Map());
    expect(next.progress).toEqual(new Map([["mistral-7b", 5]]));
  });
});

describe("texts", () => {
  it.each([
    [12.34, "12.3%"],
    [56.78, "56.8%"],
    [100, "100.0%"],
    [undefined, "Downloading..."],
  ])("progress %s reads %s", (percent, text) => {
    expect(progressText(percent)).toBe(text);
  });

  it.each([
    [0.14, "0.14 GB"],
    [Math.fround(0.14), "0.14 GB"],
    [Math.fround(1.6), "1.6 GB"],
    [2, "2 GB"],
  ])("size %s reads %s", (size, text) => {
    expect(formatSize(size)).toBe(text);
  });
});
