// Sorts a table of halfwords from .data and folds them into one number in
// their order (rv32i has no multiplication: shifts and adds).
static short table[] = {912, -37, 4410, 7, 288, -1500, 63, 1024, 5, -2, 777, 31000, 16, 0, -999, 342};

int main(void)
{
    const int n = sizeof table / sizeof table[0];
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && table[j - 1] > table[j]; j--) {
            short swapped = table[j];
            table[j] = table[j - 1];
            table[j - 1] = swapped;
        }
    int sum = 0;
    for (int i = 0; i < n; i++)
        sum = (sum << 1) + (sum >> 3) + table[i];
    return sum ^ (sum >> 8);
}
