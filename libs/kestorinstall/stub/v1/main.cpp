// The reference ridar-app stub, generation 1: the executable a ridar app ships (re-signed, but
// otherwise unchanged) and the installer recognises by its signature-agnostic digest. Its
// "__wristel" section marks it as the genuine stub. Installers never run it.

__attribute__((section("__wristel"), used)) static const char kWristelMarker[] = "wristel stub 1";

int main() { return 0; }
