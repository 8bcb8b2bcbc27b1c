// Ends with status 42 and does nothing else: the end-to-end tests run it under Wine to learn
// whether the host executes programs of this build's architecture.
int main() {
    return 42;
}
