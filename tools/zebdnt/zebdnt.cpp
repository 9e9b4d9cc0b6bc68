// Placeholder until the helper's real behaviour lands.
int main() { return 0; }
