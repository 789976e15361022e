// A breach the checker must refuse; never built.
void F(const Status& st) {
  if (std::string(st.error().message()).find("full") != std::string::npos) Stop();
}
