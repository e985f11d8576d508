export default function EmailConfirmedPage() {
  return <div className="auth-page">EmailConfirmedPage</div>;
}
