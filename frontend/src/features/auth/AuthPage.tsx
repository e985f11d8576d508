export default function AuthPage() {
  return <div className="auth-page">AuthPage</div>;
}
