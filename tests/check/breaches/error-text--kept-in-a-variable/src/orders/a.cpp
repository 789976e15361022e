// A breach the checker must refuse; never built.
void F(const Status& st) {
  const std::string why = st.error().message();
  if (why.starts_with("disk")) Stop();
}
