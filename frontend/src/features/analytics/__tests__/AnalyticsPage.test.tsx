import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18n from "../../../i18n";
import type { Transcription } from "../../../transcription/types";
import { installFakeBridge } from "../../../testing/fakeBridge";
import AnalyticsPage from "../AnalyticsPage";
import ActivityHeatmap from "../ActivityHeatmap";
import { distributionLabel } from "../DistributionDonut";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
});

afterEach(async () => {
  await i18n.changeLanguage("en");
});

let next = 0;
function entry(overrides: Partial<Transcription>): Transcription {
  next += 1;
  return {
    id: String(next),
    timestamp: new Date(),
    rawText: "",
    formattedText: "one two three",
    flavor: "basic",
    language: "en",
    modelId: "",
    ...overrides,
  };
}

function renderPage(transcriptions: Transcription[], wpm?: string) {
  const bridge = installFakeBridge();
  if (wpm) bridge.storage.set("talvo_wpm_speed", wpm);
  render(
    <MemoryRouter initialEntries={["/analytics"]}>
      <Routes>
        <Route path="/analytics" element={<AnalyticsPage transcriptions={transcriptions} />} />
        <Route path="/" element={<div>home page</div>} />
      </Routes>
    </MemoryRouter>,
  );
  return bridge;
}

describe("AnalyticsPage", () => {
  it("shows zeros and empty states for an empty history", async () => {
    renderPage([]);
    await act(async () => {});
    expect(screen.getByTestId("hours-saved")).toHaveTextContent("0 hrs");
    expect(screen.getByTestId("total-words")).toHaveTextContent("0");
    expect(screen.getByText("Across 0 transcriptions")).toBeInTheDocument();
    expect(screen.getAllByText("No data yet")).toHaveLength(2);
    expect(screen.getByText("No model data available")).toBeInTheDocument();
    expect(document.querySelectorAll(".heatmap-day[data-level]:not([data-level='empty'])")).toHaveLength(0);
  });

  it("computes the figures from the history and the stored typing speed", async () => {
    const long = Array.from({ length: 1500 }, () => "w").join(" ");
    const history = [
      entry({ formattedText: long, modelId: "gemma-2-2b" }),
      entry({ formattedText: long, modelId: "gemma-2-2b", flavor: "professional" }),
      entry({ formattedText: "   ", flavor: "raw" }),
      entry({ formattedText: "a b", flavor: "basic", modelId: "" }),
    ];
    renderPage(history, "50");
    await waitFor(() => expect(screen.getByTestId("hours-saved")).toHaveTextContent("1 hrs"));
    expect(screen.getByTestId("total-words")).toHaveTextContent("3,002");
    expect(screen.getByText("Across 4 transcriptions")).toBeInTheDocument();
    const bars = screen.getAllByTestId("model-stat");
    expect(bars.map((bar) => bar.textContent)).toEqual(["Gemma 22 uses", "Unknown1 uses"]);
    expect((bars[0].querySelector(".model-stat-bar") as HTMLElement).style.width).toBe("100%");
    expect((bars[1].querySelector(".model-stat-bar") as HTMLElement).style.width).toBe("50%");
    expect(screen.queryByText("No data yet")).toBeNull();
  });

  it("names models whose ids match an object's inherited members by their ids", async () => {
    const ids = ["constructor", "toString", "__proto__", "hasOwnProperty-7b"];
    renderPage(ids.map((modelId) => entry({ modelId })));
    await act(async () => {});
    const bars = screen.getAllByTestId("model-stat");
    expect(bars.map((bar) => bar.textContent)).toEqual([
      "constructor1 uses",
      "toString1 uses",
      "__proto__1 uses",
      "hasOwnProperty1 uses",
    ]);
  });

  it("goes back home", async () => {
    renderPage([]);
    fireEvent.click(screen.getByRole("button", { name: "Go back" }));
    expect(screen.getByText("home page")).toBeInTheDocument();
  });
});

describe("distributionLabel", () => {
  it.each([
    ["en", "professional", "Professional"],
    ["es", "basic", "Basico"],
    ["en", "spanish", "Spanish"],
    ["es", "english", "Inglés"],
    ["en", "other", "other"],
  ])("in %s, %s is %s", async (language, name, label) => {
    await i18n.changeLanguage(language);
    expect(distributionLabel(name, i18n.t.bind(i18n) as never)).toBe(label);
  });
});

describe("ActivityHeatmap", () => {
  const today = new Date();
  const day = (offset: number) => new Date(today.getFullYear(), today.getMonth(), today.getDate() - offset);

  it("colours days against the busiest of all 84 days", () => {
    // The busiest day may lie in an earlier month; it still sets the scale.
    const data = [
      { date: day(0), count: 2 },
      { date: day(60), count: 8 },
    ];
    render(<ActivityHeatmap data={data} />);
    expect(screen.getByTestId(`heatmap-day-${today.getDate()}`)).toHaveAttribute("data-level", "low");
    expect(screen.getByTestId(`heatmap-day-${today.getDate()}`)).toHaveTextContent("2 transcriptions");
  });

  it("draws the maximum in the max colour and says transcription for one", () => {
    render(<ActivityHeatmap data={[{ date: day(0), count: 1 }]} />);
    const cell = screen.getByTestId(`heatmap-day-${today.getDate()}`);
    expect(cell).toHaveAttribute("data-level", "max");
    expect(cell).toHaveTextContent("1 transcription");
    expect(cell.style.background).toBe("var(--heatmap-max)");
  });

  it("navigates months: next disabled on the current one, older months empty", () => {
    render(<ActivityHeatmap data={[{ date: day(0), count: 3 }]} />);
    const title = () => document.querySelector(".heatmap-month-title")!.textContent;
    const next = screen.getByRole("button", { name: "Next month" });
    const currentTitle = title();
    expect(next).toBeDisabled();
    expect(next).toHaveClass("disabled");
    fireEvent.click(screen.getByRole("button", { name: "Previous month" }));
    expect(title()).not.toBe(currentTitle);
    expect(next).toBeEnabled();
    for (let i = 0; i < 4; i += 1) fireEvent.click(screen.getByRole("button", { name: "Previous month" }));
    expect(document.querySelectorAll(".heatmap-day[data-level]:not([data-level='empty'])")).toHaveLength(0);
    for (let i = 0; i < 5; i += 1) fireEvent.click(screen.getByRole("button", { name: "Next month" }));
    expect(title()).toBe(currentTitle);
  });

  it("names the weekdays and the month in Spanish", async () => {
    await i18n.changeLanguage("es-ES");
    render(<ActivityHeatmap data={[]} />);
    expect(document.querySelector(".heatmap-day-header")!.textContent).toBe("DomLunMarMieJueVieSab");
    const expected = today.toLocaleDateString("es-ES", { month: "long", year: "numeric" });
    expect(document.querySelector(".heatmap-month-title")!.textContent).toBe(expected);
  });
});
