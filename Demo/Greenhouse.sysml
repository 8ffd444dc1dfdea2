// A small greenhouse controller: the demonstration model the engine opens
// when it runs from the repository.
package GreenhouseDemo {
    private import Climate::*;
    private import Irrigation::*;

    doc /* A greenhouse that keeps its air warm and its beds watered. */

    part def Greenhouse {
        part climate : ClimateUnit;
        part irrigation : IrrigationUnit;
        part controller : Controller;

        connect controller.heaterCommand to climate.command;
        connect controller.valveCommand to irrigation.command;
    }

    part def Controller {
        attribute targetTemperature : Real = 21.5;
        attribute targetMoisture : Real = 0.35;
        port heaterCommand : CommandPort;
        port valveCommand : CommandPort;

        state def ControlStates {
            entry; then idle;
            state idle;
            state heating;
            state watering;
            transition idle_to_heating first idle then heating;
            transition heating_to_idle first heating then idle;
            transition idle_to_watering first idle then watering;
            transition watering_to_idle first watering then idle;
        }
    }

    part greenhouse : Greenhouse;
}
