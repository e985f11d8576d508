import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import { installFakeBridge } from "../../../testing/fakeBridge";
import ModelsTab from "../ModelsTab";
import type { ModelInfo } from "../modelsModel";

const CATALOG: ModelInfo[] = [
  ["whisper-base", "Whisper Base", Math.fround(0.14)],
  ["gemma-2-2b", "Gemma 2 2B", Math.fround(1.6)],
  ["phi-3-mini-q5", "Phi-3 Mini", Math.fround(2.8)],
  ["qwen-2.5-3b", "Qwen 2.5 3B", 2],
  ["llama-3.2-3b", "Llama 3.2 3B", Math.fround(2.2)],
  ["mistral-7b", "Mistral 7B", Math.fround(4.4)],
].map(([id, name, size_gb]) => ({ id: id as string, name: name as string, size_gb: size_gb as number, url: "", sha256: "", extension: "bin" }));

interface World {
  present: Set<string>;
  downloading: Set<string>;
  damaged: Map<string, string>;
  selected: string;
}

function setup(world: Partial<World> = {}, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const state: World = { present: new Set(), downloading: new Set(), damaged: new Map(), selected: "gemma-2-2b", ...world };
  const bridge = installFakeBridge({
    list_available_models: () => CATALOG,
    get_model_status: (a) => ({
      model_info: CATALOG.find((m) => m.id === a.modelId)!,
      is_downloaded: state.present.has(String(a.modelId)),
      is_downloading: state.downloading.has(String(a.modelId)),
      damaged: state.damaged.get(String(a.modelId)) ?? null,
    }),
    get_llm_model: () => state.selected,
    set_llm_model: (a) => {
      state.selected = String(a.modelId);
      return null;
    },
    delete_model: (a) => {
      state.present.delete(String(a.modelId));
      return `Deleted ${a.modelId}`;
    },
    "plugin:dialog|ask": () => true,
    ...extra,
  });
  render(<ModelsTab />);
  return { bridge, state };
}

const card = (id: string) => within(screen.getByTestId(`model-${id}`));
const buttons = (id: string) => card(id).queryAllByRole("button").map((b) => b.textContent);
const loaded = () => waitFor(() => expect(screen.getAllByTestId(/^model-/)).toHaveLength(6));

afterEach(() => {
  vi.restoreAllMocks();
});

describe("ModelsTab", () => {
  it("offers a download for every missing model and marks the two required ones", async () => {
    setup();
    await loaded();
    for (const model of CATALOG) expect(buttons(model.id)).toEqual(["Download"]);
    const required = CATALOG.filter((m) => card(m.id).queryByText("Required")).map((m) => m.id);
    expect(required).toEqual(["whisper-base", "gemma-2-2b"]);
    expect(card("whisper-base").getByText("0.14 GB")).toBeInTheDocument();
    expect(card("gemma-2-2b").getByText("1.6 GB")).toBeInTheDocument();
    expect(card("qwen-2.5-3b").getByText("2 GB")).toBeInTheDocument();
    expect(card("whisper-base").getByText("Required for speech recognition")).toBeInTheDocument();
  });

  it("shows catalog models whose ids match an object's inherited members like any other", async () => {
    const odd = ["constructor", "toString", "__proto__"].map((id) => ({ ...CATALOG[5], id, name: `Model ${id}` }));
    const { bridge } = setup(
      {},
      {
        list_available_models: () => odd,
        get_model_status: (a) => ({ model_info: odd.find((m) => m.id === a.modelId)!, is_downloaded: false, is_downloading: false }),
      },
    );
    await waitFor(() => expect(screen.getAllByTestId(/^model-/)).toHaveLength(3));
    for (const model of odd) {
      expect(buttons(model.id)).toEqual(["Download"]);
      expect(card(model.id).queryByText("Required")).toBeNull();
    }
    act(() => bridge.fire("model:download-progress", { model_id: "constructor", percent: 25 }));
    expect(card("constructor").getByText("25.0%")).toBeInTheDocument();
    expect(buttons("toString")).toEqual(["Download"]);
  });

  it("shows active, selectable and speech models with their actions", async () => {
    setup({ present: new Set(["gemma-2-2b", "qwen-2.5-3b", "whisper-base"]) });
    await loaded();
    await waitFor(() => expect(buttons("gemma-2-2b")).toEqual(["Remove"]));
    expect(card("gemma-2-2b").getByText("Active")).toBeInTheDocument();
    expect(screen.getByTestId("model-gemma-2-2b")).toHaveClass("model-card-active");
    expect(buttons("qwen-2.5-3b")).toEqual(["Use", "Remove"]);
    expect(buttons("whisper-base")).toEqual(["Remove"]);
    expect(card("whisper-base").queryByText("Active")).toBeNull();
  });

  it("selects a language model with Use", async () => {
    const { bridge } = setup({ present: new Set(["gemma-2-2b", "qwen-2.5-3b"]) });
    await loaded();
    await waitFor(() => expect(buttons("qwen-2.5-3b")).toEqual(["Use", "Remove"]));
    await act(async () => fireEvent.click(card("qwen-2.5-3b").getByRole("button", { name: "Use" })));
    expect(bridge.callsOf("set_llm_model")).toEqual([{ modelId: "qwen-2.5-3b" }]);
    expect(card("qwen-2.5-3b").getByText("Active")).toBeInTheDocument();
    expect(buttons("gemma-2-2b")).toEqual(["Use", "Remove"]);
  });

  it("downloads with live progress, then shows the model as present", async () => {
    let finish: (value: string) => void = () => {};
    const { bridge, state } = setup({}, { download_model: () => new Promise<string>((resolve) => (finish = resolve)) });
    await loaded();
    fireEvent.click(card("mistral-7b").getByRole("button", { name: "Download" }));
    await waitFor(() => expect(card("mistral-7b").getByText("0.0%")).toBeInTheDocument());
    expect(bridge.callsOf("download_model")).toEqual([{ modelId: "mistral-7b" }]);
    for (const [percent, text] of [[12.34, "12.3%"], [56.78, "56.8%"]] as const) {
      act(() => bridge.fire("model:download-progress", { model_id: "mistral-7b", percent }));
      expect(card("mistral-7b").getByText(text)).toBeInTheDocument();
      const fill = screen.getByTestId("model-mistral-7b").querySelector(".progress-fill") as HTMLElement;
      expect(fill.style.width).toBe(`${percent}%`);
    }
    state.present.add("mistral-7b");
    await act(async () => finish("Downloaded"));
    await waitFor(() => expect(buttons("mistral-7b")).toEqual(["Use", "Remove"]));
  });

  it("reports a failed download and offers the download again", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail: (reason: string) => void = () => {};
    const { bridge } = setup({}, { download_model: () => new Promise<string>((_r, reject) => (fail = reject)) });
    await loaded();
    fireEvent.click(card("llama-3.2-3b").getByRole("button", { name: "Download" }));
    act(() => bridge.fire("model:download-progress", { model_id: "llama-3.2-3b", percent: 30 }));
    expect(card("llama-3.2-3b").getByText("30.0%")).toBeInTheDocument();
    await act(async () => fail("Connection reset"));
    expect(alert).toHaveBeenCalledWith("Download failed: Connection reset");
    await waitFor(() => expect(buttons("llama-3.2-3b")).toEqual(["Download"]));
  });

  it("shows a file its check refused as damaged, with why, and replaces it by downloading it again", async () => {
    const reason = "Language model file is damaged: loading it ends the process (signal 6 (Aborted))";
    const { bridge, state } = setup(
      { damaged: new Map([["gemma-2-2b", reason]]), present: new Set(["whisper-base"]) },
      {
        download_model: (a) => {
          state.damaged.delete(String(a.modelId));
          state.present.add(String(a.modelId));
          return `Successfully downloaded ${a.modelId}`;
        },
      },
    );
    await loaded();
    expect(card("gemma-2-2b").getByRole("status")).toHaveTextContent(`The file is damaged: ${reason}`);
    expect(buttons("gemma-2-2b")).toEqual(["Download again"]);
    expect(card("gemma-2-2b").queryByText("Active")).toBeNull();
    expect(card("whisper-base").queryByRole("status")).toBeNull();
    fireEvent.click(card("gemma-2-2b").getByRole("button", { name: "Download again" }));
    await waitFor(() => expect(buttons("gemma-2-2b")).toEqual(["Remove"]));
    expect(bridge.callsOf("download_model")).toEqual([{ modelId: "gemma-2-2b" }]);
    expect(card("gemma-2-2b").queryByRole("status")).toBeNull();
    expect(card("gemma-2-2b").getByText("Active")).toBeInTheDocument();
  });

  it("asks before removing; declining sends nothing, accepting deletes and reloads", async () => {
    let answer = false;
    const { bridge } = setup({ present: new Set(["phi-3-mini-q5"]) }, { "plugin:dialog|ask": () => answer });
    await loaded();
    await waitFor(() => expect(buttons("phi-3-mini-q5")).toEqual(["Use", "Remove"]));
    await act(async () => fireEvent.click(card("phi-3-mini-q5").getByRole("button", { name: "Remove" })));
    expect(bridge.callsOf("plugin:dialog|ask")[0]).toEqual({
      message: "Delete this model? You can re-download it later.",
      title: "Confirm Deletion",
      kind: "warning",
    });
    expect(bridge.callsOf("delete_model")).toEqual([]);
    answer = true;
    await act(async () => fireEvent.click(card("phi-3-mini-q5").getByRole("button", { name: "Remove" })));
    expect(bridge.callsOf("delete_model")).toEqual([{ modelId: "phi-3-mini-q5" }]);
    await waitFor(() => expect(buttons("phi-3-mini-q5")).toEqual(["Download"]));
  });

  it("shows a failed deletion", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    setup({ present: new Set(["phi-3-mini-q5"]) }, { delete_model: () => { throw new Error("busy"); } });
    await loaded();
    await waitFor(() => expect(buttons("phi-3-mini-q5")).toEqual(["Use", "Remove"]));
    await act(async () => fireEvent.click(card("phi-3-mini-q5").getByRole("button", { name: "Remove" })));
    expect(alert).toHaveBeenCalledWith("Delete failed: busy");
  });

  // A tab opened (or a page loaded) while a download runs did not start it: nothing answers it
  // when the download ends, and the back end sends no event when a download fails.
  it.each([
    ["ends with the model in place", [40, 100], true, ["Use", "Remove"]],
    ["fails", [40], false, ["Download"]],
  ] as const)(
    "follows a download that runs when the tab opens, until it %s",
    async (_end, percents, succeeds, actions) => {
      const { bridge, state } = setup({ downloading: new Set(["qwen-2.5-3b"]) });
      await loaded();
      await waitFor(() => expect(card("qwen-2.5-3b").getByText("0.0%")).toBeInTheDocument());
      for (const percent of percents) {
        act(() => bridge.fire("model:download-progress", { model_id: "qwen-2.5-3b", percent }));
        expect(card("qwen-2.5-3b").getByText(`${percent}.0%`)).toBeInTheDocument();
      }
      state.downloading.delete("qwen-2.5-3b");
      if (succeeds) state.present.add("qwen-2.5-3b");
      await waitFor(() => expect(buttons("qwen-2.5-3b")).toEqual(actions), { timeout: 15_000 });
    },
    30_000,
  );

  it("on reopening during a download, keeps the downloaded actions until the next progress event", async () => {
    const { bridge } = setup({ present: new Set(["qwen-2.5-3b"]), downloading: new Set(["qwen-2.5-3b"]) });
    await loaded();
    await waitFor(() => expect(buttons("qwen-2.5-3b")).toEqual(["Use", "Remove"]));
    act(() => bridge.fire("model:download-progress", { model_id: "qwen-2.5-3b", percent: 40 }));
    expect(buttons("qwen-2.5-3b")).toEqual([]);
    expect(card("qwen-2.5-3b").getByText("40.0%")).toBeInTheDocument();
  });
});
