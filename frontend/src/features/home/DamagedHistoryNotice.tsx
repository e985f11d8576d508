import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBackendEvent } from "../../api/events";
import { takeDamagedHistoryFile } from "../../api/history";
import HomeNotice from "./HomeNotice";

/**
 * Says once that the history file was damaged and where it was kept. The back end moves such a
 * file aside when a dictation is added and tells where only to the first page that asks: on the
 * page's creation (the dictation may have come while another page was shown) and on the event.
 */
export default function DamagedHistoryNotice() {
  const { t } = useTranslation();
  const [keptAs, setKeptAs] = useState<string | null>(null);
  const alive = useRef(true);

  const take = useCallback(async () => {
    try {
      const damaged = await takeDamagedHistoryFile();
      if (damaged && alive.current) setKeptAs(damaged.keptAs);
    } catch (error) {
      console.error("Failed to check the history file:", error);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    // The notice follows the back end's answer, which arrives after the first render.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void take();
    return () => {
      alive.current = false;
    };
  }, [take]);
  useBackendEvent("transcriptions-file-damaged", () => void take());

  if (keptAs === null) return null;
  return (
    <HomeNotice
      title={t("home.historyDamaged")}
      text={t("home.historyDamagedKept", { path: keptAs })}
      dismissLabel={t("home.historyDamagedDismiss")}
      onDismiss={() => setKeptAs(null)}
    />
  );
}
