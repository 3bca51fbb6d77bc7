/* The smallest Windows program, distinct per TAG: the kit's tests sign one per role. */
int main(void) { return TAG; }
