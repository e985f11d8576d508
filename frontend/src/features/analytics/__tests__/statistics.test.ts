import { describe, expect, it } from "vitest";
import { dailyCounts, languageDistribution, modelDistribution, styleDistribution } from "../statistics";
import { historyRecord as record } from "../../../testing/historyRecord";

describe("distributions", () => {
  it("groups custom and unknown styles under basic, in a fixed order", () => {
    const records = [
      record({ flavor: "professional" }),
      record({ flavor: "custom-17" }),
      record({ flavor: "raw" }),
      record({ flavor: "professional" }),
    ];
    expect(styleDistribution(records)).toEqual([
      { name: "raw", value: 1, color: "#9CA3AF" },
      { name: "basic", value: 1, color: "#6B7280" },
      { name: "professional", value: 2, color: "#F59E0B" },
    ]);
    expect(styleDistribution([])).toEqual([]);
  });

  it("orders languages by first appearance and counts es-* as spanish", () => {
    const records = [record({ language: "es-ES" }), record({ language: "fr" }), record({ language: null }), record({ language: "es" })];
    expect(languageDistribution(records)).toEqual([
      { name: "spanish", value: 2, color: "#10B981" },
      { name: "english", value: 2, color: "#3B82F6" },
    ]);
  });

  it("names models, skips raw dictations without one and colours by position", () => {
    const records = [
      record({ flavor: "raw", modelId: "qwen-2.5-3b" }),
      record({ flavor: "raw", modelId: null }),
      record({ flavor: "basic", modelId: null }),
      record({ modelId: "gemma-2-2b" }),
      record({ modelId: "tiny-model-q4" }),
      record({ modelId: "mistral-7b" }),
      record({ modelId: "phi-3-mini-q5" }),
      record({ modelId: "gemma-2-2b" }),
    ];
    expect(modelDistribution(records)).toEqual([
      { name: "Qwen 2.5", value: 1, color: "#8B5CF6" },
      { name: "unknown", value: 1, color: "#EC4899" },
      { name: "Gemma 2", value: 2, color: "#14B8A6" },
      { name: "tiny", value: 1, color: "#F59E0B" },
      { name: "Mistral", value: 1, color: "#6366F1" },
      { name: "Phi-3", value: 1, color: "#8B5CF6" },
    ]);
  });
});

describe("dailyCounts", () => {
  const now = new Date(2026, 2, 15, 9, 30);

  it("covers 84 local days ending today, counting by calendar day", () => {
    const records = [
      record({ timestamp: new Date(2026, 2, 15, 0, 5) }),
      record({ timestamp: new Date(2026, 2, 15, 23, 50) }),
      record({ timestamp: new Date(2026, 2, 14, 23, 59) }),
      record({ timestamp: new Date(2025, 11, 22, 12) }),
      record({ timestamp: new Date(2025, 11, 21, 12) }),
    ];
    const days = dailyCounts(records, now);
    expect(days).toHaveLength(84);
    expect(days[83]).toEqual({ date: new Date(2026, 2, 15), count: 2 });
    expect(days[82].count).toBe(1);
    expect(days[0]).toEqual({ date: new Date(2025, 11, 22), count: 1 });
    expect(days.reduce((sum, d) => sum + d.count, 0)).toBe(4);
  });
});
