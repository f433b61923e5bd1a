// A game whose main procedure returns at once: the program's start and end without play.
void InitGameArrays() {}
void GameMain() {}
