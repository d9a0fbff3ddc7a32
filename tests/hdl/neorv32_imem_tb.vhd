-- The bus rules of NEORV32 for the instruction memory of doc/vhdl.md, with
-- a second device beside it as NEORV32's bus has: every device sees every
-- request, only the strobe is its own, and the responses are ORed together.
-- The memory is instantiated through NEORV32's component and reads its
-- IMAGE default, main.hex: "@00000000" and the bytes 11 to 88.
library ieee;
use ieee.std_logic_1164.all;

library neorv32;
use neorv32.neorv32_package.all;

entity neorv32_imem_tb is
    generic (READ_ONLY : integer := 0);
end entity;

architecture test of neorv32_imem_tb is
    constant DEVICE_WORD : std_ulogic_vector(31 downto 0) := x"0000A5A5";
    signal clk, rstn : std_ulogic := '0';
    signal request : bus_req_t := (meta => "00", addr => (others => '0'), data => (others => '0'),
                                   ben => "0000", stb => '0', rw => '0', amo => '0', amoop => "0000",
                                   fence => '0');
    signal imem_request, device_request : bus_req_t;
    signal imem_strobe, device_strobe, device_ack : std_ulogic := '0';
    signal imem_response : bus_rsp_t;
    signal data : std_ulogic_vector(31 downto 0);
    signal ack : std_ulogic;
begin
    imem_request <= (request.meta, request.addr, request.data, request.ben, imem_strobe, request.rw,
                     request.amo, request.amoop, request.fence);
    device_request <= (request.meta, request.addr, request.data, request.ben, device_strobe, request.rw,
                       request.amo, request.amoop, request.fence);

    imem : neorv32_imem
        generic map (IMEM_SIZE => 64, IMEM_INIT => READ_ONLY = 1)
        port map (clk_i => clk, rstn_i => rstn, bus_req_i => imem_request, bus_rsp_o => imem_response);

    -- The other device answers one clock after its strobe, with its word.
    process (clk)
    begin
        if rising_edge(clk) then
            device_ack <= device_request.stb;
        end if;
    end process;

    data <= imem_response.data or (DEVICE_WORD and (31 downto 0 => device_ack));
    ack <= imem_response.ack or device_ack;

    process
        procedure cycle is
        begin
            clk <= '1';
            wait for 5 ns;
            clk <= '0';
            wait for 5 ns;
        end procedure;

        -- One request to the imem or to the other device; gives the bus's
        -- response one clock later, after checking that the imem's data was
        -- all zeros while it did not acknowledge.
        procedure access_bus(to_imem : boolean; address, write_data : std_ulogic_vector(31 downto 0);
                             bytes : std_ulogic_vector(3 downto 0); write : std_ulogic;
                             response : out std_ulogic_vector(31 downto 0); acknowledged : out std_ulogic) is
        begin
            request.addr <= address;
            request.data <= write_data;
            request.ben <= bytes;
            request.rw <= write;
            imem_strobe <= '1' when to_imem else '0';
            device_strobe <= '0' when to_imem else '1';
            wait for 1 ns;
            assert imem_response.ack = '1' or imem_response.data = x"00000000"
                report "the imem drives data outside its acknowledge" severity failure;
            cycle;
            imem_strobe <= '0';
            device_strobe <= '0';
            wait for 1 ns;
            response := data;
            acknowledged := ack;
            cycle;
        end procedure;

        procedure expect(to_imem : boolean; address : std_ulogic_vector(31 downto 0);
                         word : std_ulogic_vector(31 downto 0); what : string) is
            variable response : std_ulogic_vector(31 downto 0);
            variable acknowledged : std_ulogic;
        begin
            access_bus(to_imem, address, x"00000000", "0000", '0', response, acknowledged);
            assert acknowledged = '1' report what & ": no acknowledge" severity failure;
            assert response = word report what & ": read " & to_hstring(response) severity failure;
        end procedure;

        variable response : std_ulogic_vector(31 downto 0);
        variable acknowledged : std_ulogic;
    begin
        cycle;
        rstn <= '1';
        cycle;
        expect(true, x"00000000", x"44332211", "the image's first word");
        expect(false, x"80000000", DEVICE_WORD, "the other device's word, ORed with the imem's response");
        -- A store to the other device at an address whose low bits are the
        -- imem's word 1 must leave the imem alone.
        access_bus(false, x"80000004", x"FFFFFFFF", "1111", '1', response, acknowledged);
        expect(true, x"00000004", x"88776655", "word 1 after a store to the other device");
        -- A store to the imem: written and acknowledged, or, read-only, neither.
        access_bus(true, x"00000004", x"CAFEF00D", "0011", '1', response, acknowledged);
        if READ_ONLY = 1 then
            assert acknowledged = '0' report "the read-only imem acknowledged a store" severity failure;
            expect(true, x"00000004", x"88776655", "word 1 after a store to the read-only imem");
        else
            assert acknowledged = '1' report "the imem did not acknowledge a store" severity failure;
            expect(true, x"00000004", x"8877F00D", "word 1 after a store of its low half");
        end if;
        report "bus rules hold" severity note;
        wait;
    end process;
end architecture;
