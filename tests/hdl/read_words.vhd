-- read_words.v for hexloom_memory.vhd, printing the same lines: every word
-- read through the read port as "INDEX VALUE", then word 0 after a write of
-- its even lanes (lane k: C0 + k) and after one of all lanes (D0 + k) as
-- "written VALUE"; with BEYOND set it last reads index WORDS twice and
-- WORDS + 1 once. GHDL's -g sets no vector generics, so BASE and FILL are
-- hexadecimal text here.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use ieee.math_real.all;
use std.textio.all;

entity read_words is
    generic (
        IMAGE : string := "firmware.hex";
        BASE : string := "00000000";
        WORDS : integer := 16;
        BYTES_PER_WORD : integer := 4;
        BIG_ENDIAN : integer := 0;
        FILL : string := "a5";
        IGNORE_OUTSIDE : integer := 0;
        READ_LATENCY : integer := 1;
        BEYOND : integer := 0
    );
end entity;

architecture test of read_words is
    function from_hex(text : string; bits : positive) return std_logic_vector is
        variable value : unsigned(bits - 1 downto 0) := (others => '0');
        variable digit : natural;
    begin
        for i in text'range loop
            case text(i) is
                when '0' to '9' => digit := character'pos(text(i)) - character'pos('0');
                when 'a' to 'f' => digit := character'pos(text(i)) - character'pos('a') + 10;
                when 'A' to 'F' => digit := character'pos(text(i)) - character'pos('A') + 10;
                when others => report "read_words: " & text & " is no hexadecimal number" severity failure;
            end case;
            value := shift_left(value, 4) + digit;
        end loop;
        return std_logic_vector(value);
    end function;

    -- As %h prints a vector: lowercase, x for a digit that is not all 0 and 1.
    function hex(value : std_logic_vector) return string is
        constant DIGITS : string(1 to 16) := "0123456789abcdef";
        variable text : string(1 to value'length / 4);
        variable nibble : std_logic_vector(3 downto 0);
    begin
        for i in text'range loop
            nibble := value(value'length - 4 * i + 3 downto value'length - 4 * i);
            if is_x(nibble) then
                text(i) := 'x';
            else
                text(i) := DIGITS(to_integer(unsigned(nibble)) + 1);
            end if;
        end loop;
        return text;
    end function;

    constant ADDRESS_BITS : integer := integer(ceil(log2(real(maximum(WORDS, 2)))));
    constant WIDTH : integer := 8 * BYTES_PER_WORD;
    signal clk : std_logic := '0';
    signal read_address : std_logic_vector(ADDRESS_BITS - 1 downto 0) := (others => '0');
    signal read_data : std_logic_vector(WIDTH - 1 downto 0);
    signal write_bytes : std_logic_vector(BYTES_PER_WORD - 1 downto 0) := (others => '0');
    signal write_data : std_logic_vector(WIDTH - 1 downto 0) := (others => '0');
begin
    memory : entity work.hexloom_memory
        generic map (
            IMAGE => IMAGE, BASE => from_hex(BASE, 32), WORDS => WORDS, BYTES_PER_WORD => BYTES_PER_WORD,
            BIG_ENDIAN => BIG_ENDIAN, FILL => from_hex(FILL, 8), IGNORE_OUTSIDE => IGNORE_OUTSIDE,
            READ_LATENCY => READ_LATENCY)
        port map (
            clk => clk,
            read_address => read_address, read_data => read_data,
            write_bytes => write_bytes, write_address => (others => '0'), write_data => write_data);

    process
        procedure tick is
        begin
            wait for 1 ns;
            clk <= '1';
            wait for 1 ns;
            clk <= '0';
        end procedure;

        -- The word at an index, as the port gives it at its latency.
        procedure read(index : natural) is
        begin
            read_address <= std_logic_vector(to_unsigned(index mod 2 ** ADDRESS_BITS, ADDRESS_BITS));
            if READ_LATENCY = 0 then
                wait for 1 ns;
            else
                tick;
            end if;
        end procedure;

        procedure say(text : string) is
            variable printed : line;
        begin
            write(printed, text);
            writeline(output, printed);
        end procedure;

        procedure write(lanes : std_logic_vector; first : natural) is
        begin
            for k in 0 to BYTES_PER_WORD - 1 loop
                write_data(8 * k + 7 downto 8 * k) <= std_logic_vector(to_unsigned(first + k, 8));
            end loop;
            write_bytes <= lanes;
            tick;
            write_bytes <= (others => '0');
            read(0);
            say("written " & hex(read_data));
        end procedure;

        variable even_lanes : std_logic_vector(BYTES_PER_WORD - 1 downto 0);
    begin
        for index in 0 to WORDS - 1 loop
            read(index);
            say(integer'image(index) & " " & hex(read_data));
        end loop;
        for k in even_lanes'range loop
            even_lanes(k) := '1' when k mod 2 = 0 else '0';
        end loop;
        write(even_lanes, 16#C0#);
        write((BYTES_PER_WORD - 1 downto 0 => '1'), 16#D0#);
        if BEYOND /= 0 then
            read(WORDS);
            read(WORDS);
            read(WORDS + 1);
        end if;
        wait;
    end process;
end architecture;
