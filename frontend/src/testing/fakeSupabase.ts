import { vi } from "vitest";

type Result = { data: unknown; error: { code: string; message: string } | null };

export interface TableRequest {
  table: string;
  action: "select" | "update";
  columns?: string;
  values?: Record<string, unknown>;
  filters: [string, unknown][];
  limit?: number;
  single: boolean;
}

type AuthCallback = (event: string, session: unknown) => void;

/**
 * A controllable stand-in for the account client: tests answer table requests through `table`,
 * choose the account calls' answers, and deliver auth events with `emitAuth`.
 */
export function createFakeSupabase() {
  const subscribers = new Set<AuthCallback>();
  const requests: TableRequest[] = [];
  const fake = {
    requests,
    /** Answers every table request; the default answers "no row" / an empty list. */
    table: vi.fn(async (req: TableRequest): Promise<Result> =>
      req.single ? { data: null, error: { code: "PGRST116", message: "JSON object requested, multiple (or no) rows returned" } } : { data: [], error: null },
    ),
    emitAuth(event: string, session: unknown) {
      for (const cb of [...subscribers]) cb(event, session);
    },
    subscriberCount: () => subscribers.size,
    /** The account service's answer for a link's tokens: by default, the account "user@example.com". */
    sessionOfTokens: vi.fn(async (tokens: { access_token: string; refresh_token: string }) => ({
      data: { session: { ...tokens, user: { id: "user-1", email: "user@example.com" } } as unknown },
      error: null as { message: string } | null,
    })),
    client: {
      auth: {
        onAuthStateChange: vi.fn((cb: AuthCallback) => {
          subscribers.add(cb);
          return { data: { subscription: { unsubscribe: () => subscribers.delete(cb) } } };
        }),
        getSession: vi.fn(async () => ({ data: { session: null as unknown }, error: null })),
        refreshSession: vi.fn(async () => ({ data: { session: null as unknown, user: null }, error: null as unknown })),
        signOut: vi.fn(async () => ({ error: null as unknown })),
        setSession: vi.fn(async (_tokens: { access_token: string; refresh_token: string }) => ({
          data: { user: { email: "user@example.com" } as unknown, session: {} as unknown },
          error: null as unknown,
        })),
        signInWithPassword: vi.fn(async (_c: { email: string; password: string }) => ({
          data: { user: null as unknown, session: null as unknown },
          error: null as unknown,
        })),
        signUp: vi.fn(async (_c: unknown) => ({ data: { user: null as unknown, session: null as unknown }, error: null as unknown })),
      },
      from(table: string) {
        const req: TableRequest = { table, action: "select", filters: [], single: false };
        const builder = {
          select(columns = "*") {
            if (req.action === "select") req.columns = columns;
            return builder;
          },
          update(values: Record<string, unknown>) {
            req.action = "update";
            req.values = values;
            return builder;
          },
          eq(column: string, value: unknown) {
            req.filters.push([column, value]);
            return builder;
          },
          limit(n: number) {
            req.limit = n;
            return builder;
          },
          single() {
            req.single = true;
            return builder;
          },
          then<T>(resolve: (r: Result) => T, reject?: (e: unknown) => T) {
            requests.push(req);
            return fake.table(req).then(resolve, reject);
          },
        };
        return builder;
      },
    },
  };
  return fake;
}

export type FakeSupabase = ReturnType<typeof createFakeSupabase>;

export const session = (id = "user-1", email = "user@example.com") => ({
  access_token: "access-token-value",
  refresh_token: "refresh-token-value",
  user: { id, email },
});
