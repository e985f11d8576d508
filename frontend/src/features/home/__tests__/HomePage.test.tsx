import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { useEffect, useState } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18n from "../../../i18n";
import type { CustomStyle, Transcription } from "../../../transcription/types";
import { installFakeBridge } from "../../../testing/fakeBridge";
import type { CommandHandlers } from "../../../testing/fakeBridge";
import HomePage from "../HomePage";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
  vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const HOUR = 3_600_000;

function entry(id: string, hoursAgo: number, overrides: Partial<Transcription> = {}): Transcription {
  return {
    id,
    timestamp: new Date(Date.now() - hoursAgo * HOUR),
    rawText: `raw text ${id}`,
    formattedText: `Formatted text ${id}.`,
    flavor: "basic",
    language: "en",
    modelId: "gemma-2-2b",
    ...overrides,
  };
}

function Where() {
  const location = useLocation();
  return <div data-testid="where">{`${location.pathname} ${JSON.stringify(location.state)}`}</div>;
}

interface SetupOptions {
  history?: Transcription[];
  flavor?: string;
  customStyles?: CustomStyle[];
  handlers?: CommandHandlers;
  storage?: Record<string, string>;
}

function setup({ history = [], flavor = "basic", customStyles = [], handlers = {}, storage = {} }: SetupOptions = {}) {
  const bridge = installFakeBridge({
    check_models_downloaded: () => ({ whisperDownloaded: true, llmDownloaded: true }),
    check_llm_backend_health: () => null,
    delete_transcription: () => null,
    get_hotkey_registration: () => ({ registered: true, error: null }),
    take_transcriptions_file_damage: () => null,
    ...handlers,
  });
  for (const [key, value] of Object.entries(storage)) bridge.storage.set(key, value);
  let current: Transcription[] = history;
  let setFlavor: (flavor: string) => void = () => {};
  function Harness() {
    const [transcriptions, setTranscriptions] = useState(history);
    const [selectedFlavor, setSelectedFlavor] = useState(flavor);
    const [hotkey, setHotkey] = useState("Cmd+Shift+K");
    useEffect(() => {
      current = transcriptions;
      setFlavor = setSelectedFlavor;
    }, [transcriptions]);
    return (
      <HomePage
        transcriptions={transcriptions}
        setTranscriptions={setTranscriptions}
        saveFailure={null}
        dismissSaveFailure={() => {}}
        customStyles={customStyles}
        selectedFlavor={selectedFlavor}
        setSelectedFlavor={setSelectedFlavor}
        configuredHotkey={hotkey}
        setConfiguredHotkey={setHotkey}
      />
    );
  }
  render(
    <MemoryRouter initialEntries={["/"]}>
      <Routes>
        <Route path="/" element={<Harness />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
  return { bridge, history: () => current, setFlavor: (f: string) => act(() => setFlavor(f)) };
}

const count = () => screen.queryByTestId("history-count")?.textContent ?? null;
const rows = () => screen.queryAllByTestId(/^history-item-/).map((row) => row.getAttribute("data-testid")!.slice(13));
const settle = () => act(async () => {});

const HISTORY = [
  entry("a", 0.1, { rawText: "buy some milk", formattedText: "Buy some milk.", flavor: "raw", modelId: "" }),
  entry("b", 23, { flavor: "professional", language: "es-ES" }),
  entry("c", 25, { language: "" }),
  entry("d", 24 * 10, { flavor: "1700", language: "es" }),
];

describe("HomePage history", () => {
  it("shows neither the count nor the filters nor an empty text for an empty history", async () => {
    setup();
    await settle();
    expect(count()).toBeNull();
    expect(screen.queryByPlaceholderText("Search transcriptions...")).toBeNull();
    expect(screen.queryByText("No transcriptions match your filters")).toBeNull();
  });

  it.each<[string, (() => void), string[]]>([
    ["search", () => fireEvent.change(screen.getByPlaceholderText("Search transcriptions..."), { target: { value: "MILK" } }), ["a"]],
    ["style", () => fireEvent.change(screen.getByLabelText("Style filter"), { target: { value: "professional" } }), ["b"]],
    ["language en", () => fireEvent.change(screen.getByLabelText("Language filter"), { target: { value: "en" } }), ["a", "c"]],
    ["language es", () => fireEvent.change(screen.getByLabelText("Language filter"), { target: { value: "es" } }), ["b", "d"]],
    ["today", () => fireEvent.change(screen.getByLabelText("Date filter"), { target: { value: "today" } }), ["a", "b"]],
    ["week", () => fireEvent.change(screen.getByLabelText("Date filter"), { target: { value: "week" } }), ["a", "b", "c"]],
  ])("filters by %s", async (_name, act_, expected) => {
    setup({ history: HISTORY });
    await settle();
    expect(count()).toBe("4 / 4");
    act_();
    expect(count()).toBe(`${expected.length} / 4`);
    // Rows that no longer pass leave the list.
    await waitFor(() => expect(rows()).toEqual(expected));
  });

  it("says so when the filters exclude every record, and clears the search", async () => {
    setup({ history: HISTORY });
    await settle();
    fireEvent.change(screen.getByPlaceholderText("Search transcriptions..."), { target: { value: "nothing like this" } });
    expect(count()).toBe("0 / 4");
    expect(screen.getByText("No transcriptions match your filters")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(count()).toBe("4 / 4");
  });

  it("summarises each record: relative time, words, style, badges", async () => {
    setup({ history: HISTORY, customStyles: [{ id: "1700", name: "Pirate", description: "" }] });
    await settle();
    const header = (id: string) => within(screen.getByTestId(`history-item-${id}`));
    expect(header("a").getByText("Just now")).toBeInTheDocument();
    expect(header("a").getByText("3 words")).toBeInTheDocument();
    expect(header("a").getByText("Raw")).toBeInTheDocument();
    expect(header("a").queryByTitle(/./)).toBeNull();
    expect(header("b").getByText("23h ago")).toBeInTheDocument();
    expect(header("b").getByText("ES")).toBeInTheDocument();
    expect(header("b").getByTitle("gemma-2-2b")).toHaveTextContent("gemma");
    expect(header("c").getByText("Yesterday")).toBeInTheDocument();
    expect(header("c").queryByText("EN")).toBeNull();
    expect(header("d").getByText("10d ago")).toBeInTheDocument();
    expect(header("d").getByText("Pirate")).toBeInTheDocument();
  });

  it("says of a record whose rewrite did not run that it is not rewritten, and why", async () => {
    const why = "The rewrite was cut short because Talvo is quitting";
    setup({ history: [entry("w", 1, { flavor: "professional", formatWarning: why })] });
    await settle();
    const header = within(screen.getByTestId("history-item-w"));
    expect(header.getByText("Not rewritten")).toHaveAttribute("title", why);
    expect(header.queryByText("Professional")).toBeNull();
  });

  it("opens one record at a time and switches between formatted and raw text", async () => {
    setup({ history: HISTORY });
    await settle();
    fireEvent.click(within(screen.getByTestId("history-item-a")).getByRole("button", { expanded: false }));
    const a = within(screen.getByTestId("history-item-a"));
    const rawSwitch = a.getByRole("switch", { name: "RAW" });
    expect(rawSwitch).toBeChecked();
    expect(a.getByText("Buy some milk.", { selector: "p" })).toBeInTheDocument();
    fireEvent.click(rawSwitch);
    expect(a.getByText("buy some milk", { selector: "p" })).toBeInTheDocument();
    expect(a.getByText("buy some milk", { selector: ".history-preview" })).toBeInTheDocument();

    fireEvent.click(within(screen.getByTestId("history-item-b")).getByRole("button", { expanded: false }));
    await waitFor(() => expect(screen.getByTestId("history-item-a")).not.toHaveClass("expanded"));
    expect(screen.getByTestId("history-item-b")).toHaveClass("expanded");
  });

  it.each(["constructor", "__proto__", "toString"])("switches the record %s to its raw text on the first click", async (id) => {
    setup({ history: [entry(id, 1, { rawText: "raw words", formattedText: "Formatted words." })] });
    await settle();
    fireEvent.click(within(screen.getByTestId(`history-item-${id}`)).getByRole("button", { expanded: false }));
    const row = within(screen.getByTestId(`history-item-${id}`));
    expect(row.getByRole("switch", { name: "RAW" })).toBeChecked();
    fireEvent.click(row.getByRole("switch", { name: "RAW" }));
    expect(row.getByRole("switch", { name: "RAW" })).not.toBeChecked();
    expect(row.getByText("raw words", { selector: ".history-preview" })).toBeInTheDocument();
  });

  it("deletes after confirmation, keeps the dialog when deletion fails, cancels on a click outside", async () => {
    let fail = true;
    const { bridge, history } = setup({
      history: HISTORY,
      handlers: {
        delete_transcription: () => {
          if (fail) throw new Error("disk full");
          return null;
        },
      },
    });
    await settle();
    vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(within(screen.getByTestId("history-item-b")).getByRole("button", { expanded: false }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getByTestId("delete-confirm-overlay"));
    expect(screen.queryByRole("alertdialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const dialog = within(screen.getByRole("alertdialog"));
    expect(dialog.getByText("Delete this transcription?")).toBeInTheDocument();
    await act(async () => fireEvent.click(dialog.getByRole("button", { name: "Delete" })));
    expect(console.error).toHaveBeenCalledWith("Failed to delete transcription:", "disk full");
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();

    fail = false;
    await act(async () => fireEvent.click(dialog.getByRole("button", { name: "Delete" })));
    expect(bridge.callsOf("delete_transcription").at(-1)).toEqual({ id: "b" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(history().map((r) => r.id)).toEqual(["a", "c", "d"]);
    await waitFor(() => expect(rows()).toEqual(["a", "c", "d"]));
  });

  it("marks a copied record for 2 s from its own copy", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    setup({ history: HISTORY });
    await settle();
    fireEvent.click(within(screen.getByTestId("history-item-a")).getByRole("button", { expanded: false }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(writeText).toHaveBeenCalledWith("Buy some milk.");
    expect(screen.getByRole("button", { name: "Copied!" })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copied!" })));
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByRole("button", { name: "Copy" })).toBeInTheDocument();
    vi.unstubAllGlobals();
  });

  it("falls back to the shell's clipboard when the page has none", async () => {
    vi.stubGlobal("navigator", { ...navigator, clipboard: undefined });
    const { bridge } = setup({ history: HISTORY, handlers: { "plugin:clipboard-manager|write_text": () => null } });
    await settle();
    fireEvent.click(within(screen.getByTestId("history-item-a")).getByRole("button", { expanded: false }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(bridge.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: "Buy some milk." }]);
    vi.unstubAllGlobals();
  });
});

describe("HomePage cards", () => {
  it.each<[string | undefined, number, string]>([
    [undefined, 2400, "1 hrs"],
    ["20", 2400, "2 hrs"],
    ["abc", 3000, "1.3 hrs"],
    ["0", 2400, "1 hrs"],
  ])("typing speed %j with %s words saves %s", async (stored, words, shown) => {
    const text = Array.from({ length: words }, () => "w").join(" ");
    setup({ history: [entry("x", 1, { formattedText: text })], storage: stored ? { talvo_wpm_speed: stored } : {} });
    await waitFor(() => expect(screen.getByTestId("time-saved")).toHaveTextContent(shown));
  });

  it("shows the hotkey as the desktop writes it and opens the dialog", async () => {
    setup();
    await settle();
    expect(screen.getByTestId("hotkey-value")).toHaveTextContent("Shift+Super+K");
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    expect(screen.getByRole("dialog")).toHaveTextContent("Configure Hotkey");
  });

  it("says beside the hotkey why it does not work, until the back end reports it registered", async () => {
    const reason = "Shortcut Alt+Space is already taken by another application";
    const { bridge } = setup({ handlers: { get_hotkey_registration: () => ({ registered: false, error: reason }) } });
    await settle();
    const card = screen.getByTestId("hotkey-value").closest(".info-card") as HTMLElement;
    expect(within(card).getByRole("alert")).toHaveTextContent(
      `This hotkey does not work: ${reason}. Choose another one with Change.`,
    );
    expect(within(card).getByRole("button", { name: "Change" })).toBeInTheDocument();
    act(() => bridge.fire("hotkey-registration-changed", { registered: true, error: null }));
    expect(within(card).queryByRole("alert")).toBeNull();
  });

  it.each<[string, string]>([
    ["Settings", "/settings null"],
    ["See more", "/analytics null"],
  ])("%s navigates", async (name, where) => {
    setup();
    await settle();
    fireEvent.click(screen.getByRole("button", { name }));
    expect(screen.getByTestId("where")).toHaveTextContent(where);
  });
});

describe("HomePage model warnings", () => {
  const banners = () => screen.queryAllByRole("alert").map((b) => b.querySelector("strong")!.textContent);

  it.each<[string, boolean, boolean, boolean, string, string[]]>([
    ["all present", true, true, true, "professional", []],
    ["speech model missing", false, true, true, "basic", ["Speech model not found"]],
    // Only the styles that rewrite need the language model: raw does not, basic does.
    ["language model missing, raw style", true, false, true, "raw", []],
    ["language model missing, basic style", true, false, true, "basic", ["AI formatting model not found"]],
    ["language model missing, professional style", true, false, true, "professional", ["AI formatting model not found"]],
    ["language model missing, custom style", true, false, true, "pirate", ["AI formatting model not found"]],
    ["backend failing, basic style", true, true, false, "basic", ["Text formatting unavailable"]],
    ["backend failing, raw style", true, true, false, "raw", []],
    ["everything wrong", false, false, false, "professional", ["Speech model not found", "AI formatting model not found", "Text formatting unavailable"]],
  ])("%s", async (_name, whisper, llm, healthy, flavor, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { bridge } = setup({
      flavor,
      handlers: {
        check_models_downloaded: () => ({ whisperDownloaded: whisper, llmDownloaded: llm }),
        check_llm_backend_health: () => {
          if (!healthy) throw new Error("libllama missing");
          return null;
        },
      },
    });
    // The checks answer first, so that an expected absence of banners is not read too early.
    await waitFor(() => expect(bridge.callsOf("check_models_downloaded")).toHaveLength(1));
    await settle();
    await waitFor(() => expect(banners()).toEqual(expected));
  });

  it.each([
    ["en", "Download an AI model to enable text formatting styles, or switch to Raw mode."],
    ["es", "Descarga un modelo de IA para habilitar estilos de formato, o cambia al modo Sin procesar."],
  ])("the missing language model's banner advises the raw style (%s)", async (language, text) => {
    await i18n.changeLanguage(language);
    setup({ flavor: "basic", handlers: { check_models_downloaded: () => ({ whisperDownloaded: true, llmDownloaded: false }) } });
    const shown = await screen.findByText(text).finally(() => i18n.changeLanguage("en"));
    expect(shown).toBeInTheDocument();
  });

  it("checks the backend on every style change except to raw", async () => {
    const { bridge, setFlavor } = setup({ flavor: "basic" });
    await settle();
    expect(bridge.callsOf("check_llm_backend_health")).toHaveLength(1);
    setFlavor("raw");
    await settle();
    expect(bridge.callsOf("check_llm_backend_health")).toHaveLength(1);
    setFlavor("professional");
    await settle();
    expect(bridge.callsOf("check_llm_backend_health")).toHaveLength(2);
  });

  it("re-reads the models 500 ms after a download reaches 100 %, and the banner goes", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let whisper = false;
    const { bridge } = setup({ handlers: { check_models_downloaded: () => ({ whisperDownloaded: whisper, llmDownloaded: true }) } });
    await settle();
    expect(banners()).toEqual(["Speech model not found"]);
    whisper = true;
    act(() => bridge.fire("model:download-progress", { model_id: "whisper-base", percent: 50 }));
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(bridge.callsOf("check_models_downloaded")).toHaveLength(1);
    act(() => bridge.fire("model:download-progress", { model_id: "whisper-base", percent: 100 }));
    await act(async () => vi.advanceTimersByTimeAsync(499));
    expect(bridge.callsOf("check_models_downloaded")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(bridge.callsOf("check_models_downloaded")).toHaveLength(2);
    vi.useRealTimers();
    await waitFor(() => expect(banners()).toEqual([]));
  });

  it.each([
    ["raw", ["Speech model file is damaged"]],
    ["basic", ["Speech model file is damaged", "AI formatting model file is damaged"]],
  ])("names why a model file is damaged and offers to download it again (%s style)", async (flavor, expected) => {
    const speech = "Speech model file is damaged: Failed to load Whisper model: bad tensor";
    const language = "Language model file is damaged: loading it ends the process (signal 6 (Aborted))";
    setup({
      flavor,
      handlers: {
        check_models_downloaded: () => ({ whisperDownloaded: false, llmDownloaded: false, whisperDamaged: speech, llmDamaged: language }),
      },
    });
    await waitFor(() => expect(banners()).toEqual(expected));
    expect(screen.getByText(speech)).toBeInTheDocument();
    expect(screen.queryByText(language) !== null).toBe(flavor !== "raw");
    fireEvent.click(screen.getAllByRole("button", { name: "Download again" })[0]);
    expect(screen.getByTestId("where")).toHaveTextContent('/settings {"tab":"models"}');
  });

  it("opens the models tab from a banner's download button", async () => {
    setup({ handlers: { check_models_downloaded: () => ({ whisperDownloaded: false, llmDownloaded: true }) } });
    fireEvent.click(await screen.findByRole("button", { name: "Download" }));
    expect(screen.getByTestId("where")).toHaveTextContent('/settings {"tab":"models"}');
  });
});

describe("HomePage damaged history notice", () => {
  const KEPT = "/home/ada/.local/share/talvo/transcriptions.damaged-20250104-081500.json";
  const notice = () => screen.queryByText("The history file was damaged");

  /** The back end's answer: the kept file once, to the first caller, then null. */
  function keptOnce() {
    let pending: string | null = KEPT;
    return () => {
      const answer = pending === null ? null : { keptAs: pending };
      pending = null;
      return answer;
    };
  }

  it("shows a damage the back end reported before the page was created, once, until dismissed", async () => {
    const take = keptOnce();
    setup({ handlers: { take_transcriptions_file_damage: take } });
    expect(await screen.findByText(`It was kept as ${KEPT}. New dictations go to a new history.`)).toBeInTheDocument();
    expect(notice()).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(notice()).toBeNull();
    cleanup();
    setup({ handlers: { take_transcriptions_file_damage: take } });
    await settle();
    expect(notice()).toBeNull();
  });

  it("asks again when the back end says it moved a damaged file aside, in the page's language", async () => {
    const { bridge } = setup();
    await settle();
    bridge.handle("take_transcriptions_file_damage", keptOnce());
    expect(notice()).toBeNull();
    await act(async () => i18n.changeLanguage("es"));
    try {
      act(() => bridge.fire("transcriptions-file-damaged", { keptAs: KEPT }));
      expect(await screen.findByText("El archivo del historial estaba dañado")).toBeInTheDocument();
      expect(screen.getByText(`Se guardó como ${KEPT}. Los nuevos dictados van a un historial nuevo.`)).toBeInTheDocument();
      expect(bridge.callsOf("take_transcriptions_file_damage")).toHaveLength(2);
    } finally {
      await act(async () => i18n.changeLanguage("en"));
    }
  });
});
