import { getSession, sessionOfTokens, setSession } from "../../api/account";
import { useBackendEvent } from "../../api/events";
import { askToSignInAs, askToSwitchAccount } from "../../components/AccountSwitchPrompt";
import { linkWithoutFragment, parseConfirmationLink } from "../../utils/deepLink";
import { forgetPendingSignUp, pendingSignUpAddress, sameAddress } from "./pendingSignUp";

/**
 * Signs in from the tokens of a confirmation link. Any web page or program can open such a link, so
 * it signs in without asking only when it confirms the sign-up that this application started (while
 * nobody is signed in) or is for the signed-in account; otherwise the user is asked first.
 */
async function signInFromConfirmationLink(link: string): Promise<void> {
  try {
    console.log("Email confirmation deep link received:", linkWithoutFragment(link));
    const parsed = parseConfirmationLink(link);
    if (!parsed.ok) {
      console.error(parsed.error);
      return;
    }
    // Whose tokens these are is the account service's answer, not what the token claims.
    const checked = await sessionOfTokens({ access_token: parsed.tokens.accessToken, refresh_token: parsed.tokens.refreshToken });
    if (checked.error || !checked.data.session) {
      console.error("Failed to set session:", checked.error?.message);
      return;
    }
    const linked = checked.data.session;
    const email = linked.user.email ?? "";
    const signedIn = (await getSession()).data.session?.user;
    // Someone signed in: a link for another account asks for a switch. Nobody signed in: a link
    // that is not the confirmation this window awaits asks for a sign-in.
    const agreed = signedIn
      ? linked.user.id === signedIn.id || (await askToSwitchAccount(email))
      : sameAddress(await pendingSignUpAddress(), email) || (await askToSignInAs(email));
    if (!agreed) {
      console.log("[App] The confirmation link's account was declined");
      return;
    }
    console.log("Setting session with tokens from deep link");
    const { data, error } = await setSession({ access_token: linked.access_token, refresh_token: linked.refresh_token });
    if (error) {
      console.error("Failed to set session:", error.message);
      return;
    }
    await forgetPendingSignUp();
    console.log("Session set successfully, user confirmed:", data.user?.email);
  } catch (error) {
    console.error("Error handling deep link:", error);
  }
}

/** Signs in from every confirmation link that reaches the window while it lives. */
export function useConfirmationLinks() {
  useBackendEvent("deep-link-email-confirmed", (link) => void signInFromConfirmationLink(link));
}
