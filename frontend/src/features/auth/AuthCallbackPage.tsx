export default function AuthCallbackPage() {
  return <div className="auth-page">AuthCallbackPage</div>;
}
