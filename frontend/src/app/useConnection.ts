import { useCallback, useEffect, useState } from "react";
import { reloadPage } from "../utils/page";
import { probeAccountService } from "./connection";

export type ConnectionStatus = "checking" | "connected" | "disconnected";

/** The start-up probe of the account service and the connection screen's retry. */
export function useConnection() {
  const [connectionStatus, setConnectionStatus] = useState<ConnectionStatus>("checking");
  const [isConnectionRetrying, setIsConnectionRetrying] = useState(false);

  useEffect(() => {
    let active = true;
    console.log("[App] Checking Supabase connection...");
    probeAccountService().then(
      (code) => {
        if (code !== null) console.log("[App] Supabase query returned error (but connected):", code);
        console.log("[App] Supabase connection OK");
        if (active) setConnectionStatus("connected");
      },
      (error) => {
        console.error("[App] Supabase connection failed:", error);
        if (active) setConnectionStatus("disconnected");
      },
    );
    return () => {
      active = false;
    };
  }, []);

  const retryConnection = useCallback(async () => {
    setIsConnectionRetrying(true);
    setConnectionStatus("checking");
    try {
      const code = await probeAccountService();
      if (code !== null) console.log("[App] Retry: query returned error (but connected):", code);
      console.log("[App] Connection restored, reloading app...");
      reloadPage();
    } catch (error) {
      console.error("[App] Retry connection failed:", error);
      setConnectionStatus("disconnected");
    } finally {
      setIsConnectionRetrying(false);
    }
  }, []);

  return { connectionStatus, isConnectionRetrying, retryConnection };
}
